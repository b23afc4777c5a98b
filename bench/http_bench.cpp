// The HTTP client: the cost of one small request beside plain curl_easy_perform on the same
// loopback server (the anchor), and what many idle streams cost while they wait.
//
// BM_IdleStreams opens 1,000 streams the way the app runs them (net::stream on the runtime's
// blocking side), waits until each has its head, measures one idle second, then cancels them all
// and waits for every one to end. Its counters are what the waiting costs: threads of the process,
// CPU seconds per second and resident memory, in all and per stream. Its time is what opening and
// ending the streams took (the idle second not included); its anchor BM_IdleStream does the same
// with one stream, so the ratio reads as "opening and ending 1,000 costs N x one".
// BM_IdleAsyncStreams (anchor BM_IdleAsyncStream) does the same with net::stream_async, whose
// streams wait on the client's transfer thread and hold no pool thread.
//
// The loopback server is a single poll() thread of this file on 127.0.0.1: it answers any request
// for "/idle" with a chunked head and one piece, then keeps the connection open and silent; any
// other request gets a two-byte reply and the connection stays open (keep-alive) until the client
// closes it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "bench_main.h"
#include "core/runtime.h"
#include "net/http_client.h"
#include "net/stream_async.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSmallReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
constexpr std::string_view kIdleHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
    "9\r\ndata: 1\n\n\r\n";

// How long opening or ending the streams may take before the benchmark gives up on them.
constexpr auto kStreamDeadline = std::chrono::seconds(60);

// The loopback server: one thread polls the stop pipe, the listener and every connection. Every
// socket is non-blocking, so one slow peer never holds up the others; a reply that does not fit
// in the socket at once waits in the connection's outbox for POLLOUT.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener_ < 0) throw std::runtime_error("cannot open the loopback server's socket");
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        (void)!::write(stop_pipe_[1], "x", 1);
        thread_.join();
        for (const Connection& c : connections_) ::close(c.fd);
        ::close(listener_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    struct Connection {
        int fd = -1;
        std::string received;
        std::string outbox;
    };

    void serve() {
        std::vector<pollfd> fds;
        while (true) {
            // fds[2 + i] is connections_[i]: connections accepted below are polled from the next round.
            fds.assign({{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
            for (const Connection& c : connections_) {
                fds.push_back({c.fd, static_cast<short>(c.outbox.empty() ? POLLIN : POLLIN | POLLOUT), 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;

            std::vector<Connection> open;
            open.reserve(connections_.size() + 1);
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                Connection& c = connections_[i];
                if (fds[i + 2].revents == 0 || serve_ready(c, fds[i + 2].revents)) {
                    open.push_back(std::move(c));
                } else {
                    ::close(c.fd);
                }
            }
            if (fds[1].revents & POLLIN) accept_waiting(open);
            connections_ = std::move(open);
        }
    }

    // Accepts every connection waiting on the listener (it is non-blocking).
    void accept_waiting(std::vector<Connection>& open) const {
        while (true) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;  // EAGAIN: none left; EMFILE and the like: retried next round
            open.push_back({fd, {}, {}});
        }
    }

    // Reads what arrived, answers every whole request head in it and sends what it can. False
    // when the peer closed or failed, so the connection is to be closed.
    static bool serve_ready(Connection& c, short revents) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n == 0) return false;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) c.received.append(buffer, static_cast<std::size_t>(n));
            // Requests here carry no body: a head ends each one.
            for (auto end = c.received.find("\r\n\r\n"); end != std::string::npos; end = c.received.find("\r\n\r\n")) {
                const bool idle = c.received.starts_with("GET /idle ");
                c.outbox += idle ? kIdleHead : kSmallReply;
                c.received.erase(0, end + 4);
            }
        }
        if (!c.outbox.empty()) {
            const ssize_t sent = ::send(c.fd, c.outbox.data(), c.outbox.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (sent > 0) c.outbox.erase(0, static_cast<std::size_t>(sent));
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::vector<Connection> connections_;  // touched only by the server thread once it runs
    std::thread thread_;
};

LoopbackServer& server() {
    static LoopbackServer* const instance = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* made = new LoopbackServer();
        bench::at_finish([made] { delete made; });
        return made;
    }();
    return *instance;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The anchor: libcurl alone, a fresh easy handle per request, as simple as a request gets.
void BM_PlainCurlPerform(benchmark::State& state) {
    const std::string url = server().url("/small");
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            break;
        }
    }
}
BENCHMARK(BM_PlainCurlPerform);

// A small GET through the project's client: a whole exchange, the reply buffered.
void BM_NetSend(benchmark::State& state) {
    net::Request request;
    request.url = server().url("/small");
    for (auto _ : state) {
        auto response = net::send(request);
        if (!response) {
            state.SkipWithError(response.error().cause.c_str());
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_NetSend);
DZ_BENCH_ANCHOR(BM_NetSend, BM_PlainCurlPerform);

long threads_of_this_process() {
    std::error_code ec;
    long count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// Each stream needs its own socket on both ends of the loopback: room for both, and some more.
bool allow_open_files(std::size_t count) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    const rlim_t wanted = 2 * count + 256;
    if (files.rlim_cur >= wanted) return true;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < wanted) return false;
    files.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// Polls `done` until it holds or the deadline passes (no sleep decides the outcome).
template <class Done>
bool wait_until(Done done) {
    const auto deadline = Clock::now() + kStreamDeadline;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One open stream as the benchmark drives it, however it was opened.
struct OpenStream {
    std::function<bool()> ended;
    std::function<void()> cancel;
    std::function<net::HttpResult<net::ResponseHead>()> result;
};

enum class Opening { on_pool, on_transfer_thread };

// Opens `count` streams (net::stream on the runtime's blocking side, or net::stream_async), each
// getting its head and one piece and then waiting; measures one idle second; cancels them all and
// waits for each to end.
void run_idle_streams(benchmark::State& state, std::size_t count, Opening opening) {
    if (!allow_open_files(count)) {
        state.SkipWithError("the open-file limit is too low for the streams");
        return;
    }
    const std::string url = server().url("/idle");
    for (auto _ : state) {
        const long threads_before = threads_of_this_process();
        const long rss_before = resident_kib();
        // One core thread, and room for a thread per stream: the app's default pool caps at 512.
        std::optional<core::Runtime> runtime;
        if (opening == Opening::on_pool) runtime.emplace(core::RuntimeOptions{.core_threads = 1, .max_threads = count + 16});
        auto heads = std::make_shared<std::atomic<std::size_t>>(0);
        const net::StreamCallbacks callbacks{[heads](const net::ResponseHead&) {
                                                 heads->fetch_add(1);
                                                 return true;
                                             },
                                             {}};
        std::vector<OpenStream> streams;
        streams.reserve(count);

        const auto open_start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            net::Request request;
            request.url = url;
            if (opening == Opening::on_transfer_thread) {
                const net::StreamHandle handle = net::stream_async(request, callbacks);
                streams.push_back({[handle] { return handle.ended(); }, [handle] { handle.cancel(); },
                                   [handle] { return handle.wait(); }});
                continue;
            }
            auto task = std::make_shared<core::Task<net::HttpResult<net::ResponseHead>>>(
                runtime->spawn_blocking([request, callbacks](core::CancelToken& token) mutable {
                    request.cancel = token;
                    return net::stream(request, callbacks);
                }));
            streams.push_back({[task] { return task->ready(); }, [task] { task->cancel(); }, [task] { return task->get(); }});
        }
        const auto ended = [&] {
            std::size_t n = 0;
            for (const auto& stream : streams) n += stream.ended() ? 1 : 0;
            return n;
        };
        // A stream that failed before its head ends early: stop waiting for heads then.
        const bool opened = wait_until([&] { return heads->load() + ended() >= count; });
        const double open_seconds = seconds_since(open_start);

        const std::size_t open_streams = heads->load() - ended();
        const auto idle_start = Clock::now();
        const double cpu_start = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the measured idle second
        const double cpu_per_second = (cpu_seconds() - cpu_start) / seconds_since(idle_start);
        const long threads = threads_of_this_process() - threads_before;
        const double rss_kib = static_cast<double>(resident_kib() - rss_before);

        const auto cancel_start = Clock::now();
        for (const auto& stream : streams) stream.cancel();
        const bool all_ended = wait_until([&] { return ended() == count; });
        const double cancel_seconds = seconds_since(cancel_start);

        std::size_t cancelled = 0;
        for (auto& stream : streams) {
            if (!stream.ended()) continue;
            const auto result = stream.result();
            if (!result && result.error().kind == net::FailureKind::cancelled) ++cancelled;
        }
        state.SetIterationTime(open_seconds + cancel_seconds);
        const auto per_stream = [&](double value) { return open_streams > 0 ? value / static_cast<double>(open_streams) : 0; };
        state.counters["open_streams"] = static_cast<double>(open_streams);
        state.counters["threads"] = static_cast<double>(threads);
        state.counters["threads_per_stream"] = per_stream(static_cast<double>(threads));
        state.counters["cpu_s_per_s"] = cpu_per_second;
        state.counters["rss_mib"] = rss_kib / 1024.0;
        state.counters["rss_kib_per_stream"] = per_stream(rss_kib);
        state.counters["open_ms"] = open_seconds * 1e3;
        state.counters["cancel_ms"] = cancel_seconds * 1e3;
        state.counters["cancelled"] = static_cast<double>(cancelled);
        if (!opened || open_streams != count) {
            state.SkipWithError("not every stream got its head");
        } else if (!all_ended) {
            // The runtime's destructor would wait for them for ever: end the process instead.
            std::fprintf(stderr, "BM_IdleStreams: %zu of %zu cancelled streams did not end within %llds\n",
                         count - ended(), count, static_cast<long long>(kStreamDeadline.count()));
            std::quick_exit(1);
        } else if (cancelled != count) {
            state.SkipWithError("a stream ended other than as cancelled");
        }
    }
}

void BM_IdleStreams(benchmark::State& state) { run_idle_streams(state, 1000, Opening::on_pool); }
void BM_IdleStream(benchmark::State& state) { run_idle_streams(state, 1, Opening::on_pool); }
void BM_IdleAsyncStreams(benchmark::State& state) { run_idle_streams(state, 1000, Opening::on_transfer_thread); }
void BM_IdleAsyncStream(benchmark::State& state) { run_idle_streams(state, 1, Opening::on_transfer_thread); }
BENCHMARK(BM_IdleStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleStreams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
DZ_BENCH_ANCHOR(BM_IdleStreams, BM_IdleStream);
BENCHMARK(BM_IdleAsyncStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAsyncStreams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
DZ_BENCH_ANCHOR(BM_IdleAsyncStreams, BM_IdleAsyncStream);

}  // namespace
