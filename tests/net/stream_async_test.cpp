// Tests for the transfer thread: many idle streams hold no thread each, cancelling one is prompt
// and leaves the others running, requests to one host share a connection, and a reader slower
// than the server still gets the whole body in order.
#include "net/stream_async.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "net/http_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest a cancelled stream may take to end, measured from the `cancel` call.
constexpr auto kCancelLatency = 200ms;
constexpr auto kDeadline = 30s;

constexpr std::string_view kSmallReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// The chunk size 9 counts "data: 1" (7 bytes) and its two newlines. No zero-length chunk follows,
// so the body never ends by itself and the stream stays open until one side closes it.
constexpr std::string_view kIdleHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
    "9\r\ndata: 1\n\n\r\n";
constexpr std::string_view kSecondPiece = "9\r\ndata: 2\n\n\r\n";

// One poll() thread on 127.0.0.1 holding any number of connections: "/idle" gets a chunked head
// and one piece, then silence until `send_second_piece`; any other path gets a small reply on a
// connection kept open. Counts the connections it accepted.
class PollServer {
public:
    PollServer() {
        // The listener is non-blocking because `serve` accepts in a loop that stops only when
        // `accept4` fails; a blocking one would hang there with the other connections unserved.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(control_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        // Started last, when the socket is listening and the pipe exists, since `serve` uses both
        // at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~PollServer() {
        (void)!::write(control_[1], "q", 1);
        // The join must come before the closes: until `serve` has read the 'q' and returned, it
        // still polls these descriptors and changes `connections_`.
        thread_.join();
        for (const Connection& c : connections_) ::close(c.fd);
        ::close(listener_);
        ::close(control_[0]);
        ::close(control_[1]);
    }
    PollServer(const PollServer&) = delete;
    PollServer& operator=(const PollServer&) = delete;

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    int accepted() const { return accepted_.load(); }
    // Every "/idle" connection still open gets one more piece.
    void send_second_piece() { (void)!::write(control_[1], "2", 1); }

private:
    // Has no destructor that closes `fd`: `serve` closes it when the peer is gone, and
    // `~PollServer` closes those left. `received` keeps the bytes of a request head not yet
    // complete, `outbox` the reply bytes the socket has not yet taken.
    struct Connection {
        int fd = -1;
        bool idle = false;
        std::string received;
        std::string outbox;
    };

    void serve() {
        std::vector<pollfd> fds;
        while (true) {
            // Rebuilt in each round: slot 0 is the control pipe, slot 1 the listener, and
            // connection i sits in slot i + 2.
            fds.assign({{control_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
            for (const Connection& c : connections_) {
                // POLLOUT is asked for only while bytes wait. An idle socket is nearly always
                // writable, so asking for it each time would make `poll` return at once and the
                // loop spin.
                fds.push_back({c.fd, static_cast<short>(c.outbox.empty() ? POLLIN : POLLIN | POLLOUT), 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                char command = 0;
                if (::read(control_[0], &command, 1) != 1 || command == 'q') return;
                for (Connection& c : connections_) {
                    // Only queued here; `serve_ready` sends it later in this same round, as it
                    // tries a non-empty outbox whatever `revents` says.
                    if (c.idle) c.outbox += kSecondPiece;
                }
            }
            // Survivors and new connections are gathered apart, so that `connections_` keeps the
            // order `fds` was built from while the loop indexes both. Accepting comes after the
            // loop because a new connection has no slot in `fds` yet.
            std::vector<Connection> open;
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                Connection& c = connections_[i];
                if (serve_ready(c, fds[i + 2].revents)) {
                    open.push_back(std::move(c));
                } else {
                    ::close(c.fd);
                }
            }
            if (fds[1].revents & POLLIN) {
                for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                    open.push_back({fd, false, {}, {}});
                    ++accepted_;
                }
            }
            connections_ = std::move(open);
        }
    }

    // False when the peer closed, so the connection is to be closed.
    static bool serve_ready(Connection& c, short revents) {
        // A hang-up or an error also goes through `read`, whose result then tells whether the
        // connection is over or still has data to deliver.
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (n > 0) c.received.append(buffer, static_cast<std::size_t>(n));
            // One read may bring part of a head or several heads. Each complete one is answered in
            // order, and a remainder stays in `received` for the next read. Request bodies are not
            // handled, which is enough for the GET requests sent here.
            for (auto end = c.received.find("\r\n\r\n"); end != std::string::npos; end = c.received.find("\r\n\r\n")) {
                c.idle = c.received.starts_with("GET /idle ");
                c.outbox += c.idle ? kIdleHead : kSmallReply;
                c.received.erase(0, end + 4);
            }
        }
        if (!c.outbox.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // could kill the whole test program.
            const ssize_t sent = ::send(c.fd, c.outbox.data(), c.outbox.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
            // The socket may take only part of the bytes; the rest waits for POLLOUT.
            if (sent > 0) c.outbox.erase(0, static_cast<std::size_t>(sent));
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    int control_[2] = {-1, -1};
    // Atomic because the test's thread reads it while the server's thread counts. `connections_`
    // needs no lock: only `serve` touches it until the join.
    std::atomic<int> accepted_{0};
    std::vector<Connection> connections_;
    std::thread thread_;
};

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    // Linux lists one entry here for each thread of the process.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

template <class Done>
bool poll_until(Done done) {
    // The condition is tried before the clock is looked at, so one that already holds succeeds
    // without a sleep.
    const auto deadline = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Each stream needs a socket at both ends of the loopback.
void allow_open_files(rlim_t wanted) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur >= wanted) return;
    // A process may raise its soft limit only up to the hard one, so a lower hard limit fails here
    // with a clear cause, not later in the middle of opening streams.
    ASSERT_TRUE(files.rlim_max == RLIM_INFINITY || files.rlim_max >= wanted);
    files.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
}

TEST(StreamAsync, TwoHundredIdleStreamsHoldFewThreadsAndCancellingOneLeavesTheOthersRunning) {
    constexpr std::size_t kStreams = 200;
    // 2 * 200 + 256 = 656: two sockets for each stream, and room for whatever else the process has
    // open.
    allow_open_files(2 * kStreams + 256);
    PollServer server;
    // pieces[i] counts the pieces stream i received.
    auto pieces = std::make_shared<std::vector<std::atomic<int>>>(kStreams);
    std::vector<net::StreamHandle> streams;
    for (std::size_t i = 0; i < kStreams; ++i) {
        net::Request request;
        request.url = server.url("/idle");
        // The callback holds its own share of the counters, so they outlive the test body if a
        // failed assertion leaves it while streams still run. Returning true asks for more data.
        streams.push_back(net::stream_async(request, {{}, [pieces, i](std::string_view) {
                                                          ++(*pieces)[i];
                                                          return true;
                                                      }}));
    }
    const auto pieces_at_least = [&](int n, std::size_t from) {
        for (std::size_t i = from; i < kStreams; ++i) {
            if ((*pieces)[i].load() < n) return false;
        }
        return true;
    };
    ASSERT_TRUE(poll_until([&] { return pieces_at_least(1, 0); }));
    // Taken while all 200 streams are open and have had their first piece; one thread for each
    // stream would give more than 200.
    EXPECT_LT(threads_of_this_process(), 30u);
    for (const auto& stream : streams) EXPECT_FALSE(stream.ended());

    const auto cancelled_at = Clock::now();
    streams[0].cancel();
    // The 10 second wait only stops a hang; the promptness itself is checked on the next line.
    ASSERT_TRUE(streams[0].wait_for(10s));
    EXPECT_LT(Clock::now() - cancelled_at, kCancelLatency);
    const auto cancelled = streams[0].wait();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, net::FailureKind::cancelled);
    // The response head had arrived before the cancel, so its status is kept in the error.
    EXPECT_EQ(cancelled.error().status, 200);

    server.send_second_piece();
    // Counting starts at stream 1, since the cancelled stream 0 must get nothing more and stay at
    // one piece.
    ASSERT_TRUE(poll_until([&] { return pieces_at_least(2, 1); }));
    EXPECT_EQ((*pieces)[0].load(), 1);
    for (std::size_t i = 1; i < kStreams; ++i) EXPECT_FALSE(streams[i].ended()) << i;

    // All are cancelled before the first wait, so they wind down together. Without a cancel no
    // wait would succeed, because the server never ends these bodies.
    for (const auto& stream : streams) stream.cancel();
    for (const auto& stream : streams) ASSERT_TRUE(stream.wait_for(10s));
}

TEST(StreamAsync, ACallbackExceptionEndsTheStreamAndComesOutOfWait) {
    PollServer server;
    net::Request request;
    request.url = server.url("/idle");
    // The callback throws on the first piece. The stream must still count as ended, so `wait_for`
    // returns true, and the exception is kept until `wait` throws it to the caller.
    const auto stream =
        net::stream_async(request, {{}, [](std::string_view) -> bool { throw std::runtime_error("reader broke"); }});
    ASSERT_TRUE(stream.wait_for(10s));
    EXPECT_THROW((void)stream.wait(), std::runtime_error);
}

TEST(StreamAsync, RequestsToOneHostShareAConnection) {
    PollServer server;
    net::Request request;
    request.url = server.url("/small");
    // The calls run one after another, so each finds the connection of the one before free again;
    // the server keeps it open after the small reply. A fresh connection for each call would bring
    // the count to 3.
    for (int i = 0; i < 3; ++i) {
        const auto response = net::send(request);
        ASSERT_TRUE(response) << response.error().cause;
        EXPECT_EQ(response->body, "ok");
    }
    EXPECT_EQ(server.accepted(), 1);
}

// The body is several times the calls' queue, so the transfer pauses and resumes while the
// reader works through it; a reader that stops mid-way ends the call as cancelled.
TEST(StreamAsync, ABlockingReaderGetsALargeBodyWholeAndInOrderAndCanStopMidWay) {
    testkit::FakeHttpServer server;
    std::string body(6 << 20, '\0');
    // Neighbouring blocks of 4096 bytes differ, so a swapped or lost block shows up in the
    // comparison: byte 0 is 'a', while byte 4096 is 'a' + (28672 + 1) % 26 = 'v'.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    server.on("GET", "/large", testkit::Reply{.body = body, .content_type = "application/octet-stream"});
    net::Request request;
    request.url = server.base_url() + "/large";

    std::string received;
    // Capturing `received` by reference relies on `net::stream` returning only after its last
    // callback.
    const auto whole = net::stream(request, {{}, [&](std::string_view data) {
                                                 received.append(data);
                                                 return true;
                                             }});
    ASSERT_TRUE(whole) << whole.error().cause;
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // text.
    EXPECT_TRUE(received == body) << received.size() << " bytes of " << body.size();

    std::size_t taken = 0;
    const auto stopped = net::stream(request, {{}, [&](std::string_view data) {
                                                   taken += data.size();
                                                   // Returns false once 2 MiB (2097152 bytes) of the 6
                                                   // MiB have come in, which leaves the transfer with
                                                   // data still to deliver when it is stopped.
                                                   return taken < (2u << 20);
                                               }});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, net::FailureKind::cancelled);
    EXPECT_EQ(stopped.error().status, 200);
}

}  // namespace
