// The server core on loopback: replies in HTTP mode (whole, streamed, HEAD, refusals of the core's
// own), kept-alive connections and their idle deadline, raw mode's fixed bytes, and a stop that
// releases the port.
#include "net/server_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client connection to 127.0.0.1:port.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }

    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `bytes` bytes have arrived in all, the server closes, or 30 s pass.
    std::string read(std::size_t bytes = SIZE_MAX) {
        const auto deadline = Clock::now() + 30s;
        while (received_.size() < bytes && !closed_ && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }

    // Takes what was read up to and with the end of the next reply head.
    std::string take_head() {
        const auto deadline = Clock::now() + 30s;
        while (received_.find("\r\n\r\n") == std::string::npos && !closed_ && Clock::now() < deadline) {
            read(received_.size() + 1);
        }
        return take(received_.find("\r\n\r\n") + 4);
    }

    // Takes the first `bytes` bytes of what was read.
    std::string take(std::size_t bytes) {
        read(bytes);
        std::string out = received_.substr(0, bytes);
        received_.erase(0, out.size());
        return out;
    }

    bool closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

net::ServerSettings settings() {
    net::ServerSettings out;
    out.host = "127.0.0.1";
    out.port = 0;
    out.limits.idle_timeout = 300ms;
    out.limits.body_limit = 1000;
    out.name = "test-server";
    return out;
}

// Echoes the method, path and body; "/stream" answers 100,000 bytes pulled from a source.
net::HttpHandlers echo() {
    net::HttpHandlers handlers;
    handlers.check_head = [](const net::ServerRequest& request) -> std::optional<net::ServerReply> {
        if (request.path == "/refused") return net::ServerReply::text(403, "no", "text/plain");
        return std::nullopt;
    };
    handlers.handle = [](net::ServerRequest& request) {
        if (request.path == "/stream") {
            net::ServerReply reply;
            reply.length = 100'000;
            reply.source = [](std::uint64_t offset, char* out, std::size_t room) {
                for (std::size_t i = 0; i < room; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
                return static_cast<ssize_t>(room);
            };
            return reply;
        }
        if (request.path == "/throw") throw std::runtime_error("handler fault");
        return net::ServerReply::text(200, request.method + " " + request.path + " " + request.body, "text/plain");
    };
    return handlers;
}

TEST(ServerCore, AnswersRequestsAndRefusesWhatItCannotServe) {
    auto server = net::Server::start_http(settings(), echo());
    ASSERT_TRUE(server) << server.error();
    struct Case {
        std::string request;
        std::string reply_starts;
        std::string body;
    };
    const std::string close = "Connection: close\r\n";
    const std::vector<Case> cases = {
        {"GET /a%20b?x=1 HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 200 OK\r\n", "GET /a b "},
        {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n" + close + "\r\nhello", "HTTP/1.1 200 OK\r\n", "POST /p hello"},
        {"HEAD /h HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 200 OK\r\n", ""},
        {"GET /refused HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n", "no"},
        {"POST /p HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n", ""},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 Length Required\r\n", ""},
        {"POST /p HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", ""},
        {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", ""},
    };
    for (const Case& c : cases) {
        Client client((*server)->port());
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        const std::string reply = client.read();
        EXPECT_TRUE(client.closed()) << c.request;
        EXPECT_TRUE(reply.starts_with(c.reply_starts)) << c.request << reply;
        const std::size_t end = reply.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.request;
        EXPECT_EQ(reply.substr(end + 4), c.body) << c.request;
    }
    // Every small body size, arriving with the head: sizes the short-string buffer has to grow for
    // (16 to 30 bytes) once waited for bytes that never came.
    for (std::size_t size = 0; size <= 64; ++size) {
        const std::string body(size, 'b');
        Client client((*server)->port());
        client.send("POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n" + close + "\r\n" + body);
        const std::string reply = client.read();
        EXPECT_TRUE(reply.ends_with("\r\n\r\nPOST /p " + body)) << size << ": " << reply;
    }
    // HEAD announces the length of the body it leaves out.
    Client head((*server)->port());
    head.send("HEAD /h HTTP/1.1\r\n" + close + "\r\n");
    EXPECT_NE(head.read().find("Content-Length: 8\r\n"), std::string::npos);
}

TEST(ServerCore, AHandlerThatThrowsAnswers500AndKeepsItsThread) {
    net::ServerSettings one = settings();
    one.handler_threads = 1;
    auto server = net::Server::start_http(one, echo());
    ASSERT_TRUE(server) << server.error();
    for (const std::string path : {"/throw", "/throw", "/p"}) {
        Client client((*server)->port());
        client.send("GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        const std::string reply = client.read();
        EXPECT_TRUE(reply.starts_with(path == "/p" ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 500 Internal Server Error\r\n"))
            << path << ": " << reply;
    }
}

TEST(ServerCore, KeepsConnectionsAliveUntilTheIdleDeadline) {
    auto server = net::Server::start_http(settings(), echo());
    ASSERT_TRUE(server) << server.error();
    Client client((*server)->port());
    ASSERT_TRUE(client.connected());
    // Two requests at once, then a streamed reply, all on one connection.
    client.send("GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n");
    for (const std::string path : {"/one", "/two"}) {
        const std::string head = client.take_head();
        EXPECT_NE(head.find("Connection: keep-alive"), std::string::npos) << head;
        EXPECT_EQ(client.take(4 + path.size() + 1), "GET " + path + " ");
    }
    client.send("GET /stream HTTP/1.1\r\n\r\n");
    const std::string head = client.take_head();
    EXPECT_NE(head.find("Content-Length: 100000\r\n"), std::string::npos) << head;
    const std::string body = client.take(100'000);
    ASSERT_EQ(body.size(), 100'000u);
    EXPECT_EQ(body.substr(99'990), "uvwxyzabcd");  // byte i is the letter i % 26
    // Then nothing more: the server closes once the idle deadline has passed, without a reply.
    const auto idle_from = Clock::now();
    EXPECT_EQ(client.read(), "");
    EXPECT_TRUE(client.closed());
    EXPECT_GE(Clock::now() - idle_from, 250ms);
}

TEST(ServerCore, RawModeHandsOverTheHeadAndSendsTheHandlersBytes) {
    auto server = net::Server::start_raw(settings(), [](net::RawConnection& connection) {
        std::string received;
        char buffer[256];
        while (received.find("\r\n\r\nbody") == std::string::npos) {
            const ssize_t n = connection.read(buffer, sizeof buffer);
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        connection.write_all("HTTP/1.0 200 OK\r\n\r\n" + received.substr(0, received.find("\r\n")));
    });
    ASSERT_TRUE(server) << server.error();
    Client client((*server)->port());
    client.send("GET /fixed HTTP/1.1\r\nHost: x\r\n\r\n");
    client.send("body");
    EXPECT_EQ(client.read(), "HTTP/1.0 200 OK\r\n\r\nGET /fixed HTTP/1.1");
    EXPECT_TRUE(client.closed());
}

TEST(ServerCore, StopReleasesThePortAndATakenPortIsRefused) {
    net::ServerSettings patient = settings();
    patient.limits.idle_timeout = 30s;
    auto first = net::Server::start_http(patient, echo());
    ASSERT_TRUE(first) << first.error();
    net::ServerSettings same = patient;
    same.port = (*first)->port();
    // A kept-alive connection, idle when the server stops.
    Client idle(same.port);
    ASSERT_TRUE(idle.connected());
    idle.send("GET /idle HTTP/1.1\r\n\r\n");
    idle.take_head();
    EXPECT_EQ(idle.take(10), "GET /idle ");

    auto taken = net::Server::start_http(same, echo());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Address already in use");

    const auto stop_from = Clock::now();
    (*first)->stop();
    EXPECT_LT(Clock::now() - stop_from, 10s);
    EXPECT_EQ(idle.read(), "");
    EXPECT_TRUE(idle.closed());
    auto again = net::Server::start_http(same, echo());
    ASSERT_TRUE(again) << again.error();
    Client client(same.port);
    client.send("GET /back HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(client.read().find("GET /back "), std::string::npos);

    net::ServerSettings named = settings();
    named.host = "localhost";  // a name listens on its first address
    auto by_name = net::Server::start_http(named, echo());
    EXPECT_TRUE(by_name) << by_name.error();
}

TEST(ServerCore, StopAfterRepliesRefusesNewConnectionsAndSendsTheRepliesAlreadyDue) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    net::HttpHandlers handlers;
    handlers.handle = [&entered, released](net::ServerRequest&) {
        entered.set_value();
        released.wait();
        return net::ServerReply::text(200, "late answer", "text/plain");
    };
    auto server = net::Server::start_http(settings(), std::move(handlers));
    ASSERT_TRUE(server) << server.error();
    const int port = (*server)->port();
    Client waiting(port);
    waiting.send("GET /wait HTTP/1.1\r\n\r\n");
    entered.get_future().wait();

    std::thread stopper([&] { (*server)->stop_after_replies(10s); });
    // The port goes at once, while the handler still runs.
    const auto deadline = Clock::now() + 10s;
    while (Client(port).connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(Client(port).connected());
    release.set_value();
    stopper.join();
    waiting.take_head();
    EXPECT_EQ(waiting.take(11), "late answer");
}

}  // namespace

namespace {

TEST(ServerCore, RawReadsTimeTheirOwnPausesAndAClosedListenerLetsConnectionsFinish) {
    std::atomic<int> timeouts{0};
    auto server = net::Server::start_raw(settings(), [&timeouts](net::RawConnection& connection) {
        char buffer[256];
        ssize_t n = connection.read(buffer, sizeof buffer);  // the head
        if (n <= 0) return;
        // Silence is told apart from a failure, and the connection is still usable after it.
        for (;;) {
            n = connection.read_until(buffer, sizeof buffer, std::chrono::steady_clock::now() + 50ms);
            if (n != net::RawConnection::kReadTimedOut) break;
            ++timeouts;
        }
        if (n > 0) connection.write_all("HTTP/1.0 200 OK\r\n\r\n" + std::string(buffer, static_cast<std::size_t>(n)));
    });
    ASSERT_TRUE(server) << server.error();
    const int port = (*server)->port();
    Client open(port);
    open.send("POST /raw HTTP/1.1\r\n\r\n");
    while (timeouts.load() < 2) std::this_thread::yield();

    (*server)->close_listener();
    EXPECT_EQ((*server)->open_connections(), 1u);
    Client refused(port);
    EXPECT_FALSE(refused.connected());
    open.send("late");
    EXPECT_EQ(open.read(), "HTTP/1.0 200 OK\r\n\r\nlate");
    const auto deadline = Clock::now() + 30s;
    while ((*server)->open_connections() != 0 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ((*server)->open_connections(), 0u);
}

}  // namespace
