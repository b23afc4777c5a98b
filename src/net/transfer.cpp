// The transfer engine. Every exchange of the process runs on one thread ("dz-http") around one
// libcurl multi handle, so idle streams hold no thread of their own and requests to the same host
// reuse its open connections. New work, cancels and resumes wake the thread at once (an eventfd);
// while exchanges run it also looks at their cancel tokens and their head and idle limits every
// kPollInterval, so a cancelled token is seen within tens of milliseconds even while the server
// sends nothing. Redirects are never followed by libcurl: each hop is a fresh
// exchange that this file sets up, so the redirect policy (redirect_policy.h) decides what the
// next hop carries.
#include "net/transfer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <curl/curl.h>

#include "net/redirect_policy.h"
#include "net/request_checks.h"
#include "net/status_line.h"

namespace net::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// With no exchange running, the thread sleeps until woken; this only bounds each sleep.
constexpr auto kIdleWait = std::chrono::seconds(60);

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's process-wide set-up, run once before the first handle is made; later calls wait for it.
CURLcode global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

// Proxies named in the environment are honoured, except for the loopback servers the app runs itself.
const std::string& no_proxy_list() {
    static const std::string list = [] {
        std::string out = "localhost,127.0.0.1,::1";
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                out = std::string(value) + "," + out;
                break;
            }
        }
        return out;
    }();
    return list;
}

Slist append(Slist list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)list.release();
    return Slist(grown);
}

Slist header_list(const Headers& headers, bool has_body) {
    Slist list;
    for (const Header& header : headers) {
        // libcurl reads "Name:" as "remove this header" and "Name;" as "send it empty".
        list = append(std::move(list), header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // No "Expect: 100-continue" round trip before large bodies, and no form Content-Type that the
    // caller did not ask for.
    if (!find_header(headers, "expect")) list = append(std::move(list), "Expect:");
    if (has_body && !find_header(headers, "content-type")) list = append(std::move(list), "Content-Type:");
    return list;
}

// One hop of an exchange: the request as it goes to one address.
struct Hop {
    Method method;
    bool has_body;
    Headers headers;
    std::string url;
};

// What the callbacks of one hop see and leave behind.
struct Exchange {
    const Request& request;
    const Sink& sink;
    CURL* easy;
    int redirects_left;

    ResponseHead head{};
    bool head_complete = false;
    bool head_delivered = false;
    bool redirecting = false;  // this hop's reply is a redirect that will be followed
    std::string next_url{};
    std::uint64_t body_bytes = 0;
    bool stopped = false;  // a sink callback asked to stop
    bool paused = false;   // the sink is full: the body waits in libcurl until resumed
    std::optional<Failure> failure{};
    std::exception_ptr error{};

    void start_head(std::string_view status_line);
    bool finish_head();
    bool header_line(std::string_view line);
    bool body(std::string_view data);
};

void Exchange::start_head(std::string_view status_line) {
    head = ResponseHead{};
    head_complete = false;
    // libcurl has already refused a status line it cannot read, so this one parses.
    if (auto parsed = parse_status_line(status_line)) {
        head.version = std::move(parsed->version);
        head.status = parsed->status;
        head.reason = std::move(parsed->reason);
    }
}

bool Exchange::finish_head() {
    head_complete = true;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective != nullptr) head.url = effective;

    const auto location = head.header("location");
    if (request.follow_redirects && is_followed_redirect(head.status) && location) {
        if (redirects_left <= 0) {
            failure = make_failure(FailureKind::transport,
                                   "Too many redirects (more than " + std::to_string(request.max_redirects) + ")",
                                   head.status);
            return false;
        }
        const auto next = resolve_location(head.url, *location);
        if (!next) {
            failure =
                make_failure(FailureKind::transport, "The server redirected to an unreadable address", head.status);
            return false;
        }
        if (!origin_of(*next)) {
            failure = make_failure(FailureKind::transport,
                                   "The server redirected to an address that is not http or https", head.status);
            return false;
        }
        if (request.https_only && origin_of(*next)->scheme != "https") {
            failure = make_failure(FailureKind::transport, "The server redirected to an address that is not https",
                                   head.status);
            return false;
        }
        redirecting = true;
        next_url = *next;
        return true;
    }
    head_delivered = true;
    if (sink.on_head && !sink.on_head(head)) {
        stopped = true;
        return false;
    }
    return true;
}

bool Exchange::header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        start_head(line);
        return true;
    }
    if (line.empty()) {
        // The end of an interim (1xx) head leaves room for the final one.
        if (head.status < 200) return true;
        return head_complete || finish_head();
    }
    if (head_complete) return true;  // trailers after a chunked body
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
        // An obsolete folded continuation line.
        std::string& value = head.headers.back().value;
        value += ' ';
        value += trim_blanks(line);
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    head.headers.push_back(Header{std::string(line.substr(0, colon)), trim_blanks(line.substr(colon + 1))});
    return true;
}

bool Exchange::body(std::string_view data) {
    if (redirecting) return true;  // the body of a redirect being followed is dropped
    if (!head_delivered) {
        failure = make_failure(FailureKind::transport, "The reply's body came before its head");
        return false;
    }
    body_bytes += data.size();
    if (sink.on_data && !sink.on_data(data)) {
        stopped = true;
        return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    try {
        return exchange.header_line(std::string_view(data, length)) ? length : 0;
    } catch (...) {
        exchange.error = std::current_exception();
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    try {
        // A held-back piece is not taken: libcurl hands it over again once the transfer resumes.
        if (!exchange.redirecting && exchange.head_delivered && exchange.sink.full && exchange.sink.full()) {
            exchange.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        return exchange.body(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        exchange.error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// Opens each connection of a checked exchange, after asking the request's check about the peer.
curl_socket_t on_open_socket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = nullptr;
    if (address->family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    if (address->family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    const bool named = raw != nullptr && inet_ntop(address->family, raw, text.data(), text.size()) != nullptr;
    const std::string ip = named ? std::string(text.data()) : std::string("of an unknown kind");
    bool allowed = false;
    try {
        allowed = named && exchange.request.address_check(ip);
    } catch (...) {
        exchange.error = std::current_exception();
        return CURL_SOCKET_BAD;
    }
    if (!allowed) {
        // The first refusal is the one reported, whatever libcurl tries after it.
        if (!exchange.failure) exchange.failure = make_failure(FailureKind::invalid_request, "Refused address " + ip);
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void set_method(CURL* easy, const Hop& hop, const Request& request) {
    static const std::string kEmpty;
    const std::string* body = hop.has_body ? &*request.body : nullptr;
    const auto set_body = [&](const std::string& text) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.data());
    };
    switch (hop.method) {
        case Method::head: curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); return;
        case Method::get:
            if (body == nullptr) {
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
                return;
            }
            break;
        case Method::delete_:
            if (body == nullptr) {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
                return;
            }
            break;
        case Method::post:
        case Method::put:
        case Method::patch: break;
    }
    // A body-carrying method without a body still says "Content-Length: 0".
    set_body(body != nullptr ? *body : kEmpty);
    if (hop.method != Method::post) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(hop.method)).c_str());
    }
}

// Sets `easy` up for one hop; false when the total time-out already passed.
bool configure(CURL* easy, const Hop& hop, Exchange& exchange, curl_slist* headers, char* error_buffer,
               std::optional<Clock::time_point> deadline) {
    const Request& request = exchange.request;
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a thread of libcurl's own and cannot be interrupted. Without this,
    // removing a handle whose lookup is still running (a cancel, a time-out) waits for the lookup
    // to end, however long the name server takes; with it the lookup thread is left to finish alone.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list().c_str());
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (!request.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.address_check) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &exchange);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    set_method(easy, hop, request);

    const Timeouts& limits = request.timeouts;
    if (limits.connect) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return false;
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // With a head limit, the transfer thread watches the speed itself, from the head on.
    if (limits.low_speed_time && !limits.head) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, limits.low_speed_bytes));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<std::int64_t>(1, limits.low_speed_time->count())));
    }
    return true;
}

Failure timed_out_failure(bool head_delivered, int status) {
    Failure out =
        make_failure(head_delivered ? FailureKind::body : FailureKind::transport, "Operation timed out", status);
    out.timed_out = true;
    return out;
}

// The head and idle limits that the transfer thread enforces itself when a head limit is given (libcurl's own
// low-speed limit would also count the wait for the head).
class HopClock {
public:
    HopClock(const Timeouts& limits, Clock::time_point start) : limits_(limits), start_(start) {}

    // The failure when a limit has passed, else none.
    std::optional<Failure> check(const Exchange& exchange, Clock::time_point now) {
        if (!limits_.head) return std::nullopt;
        if (!exchange.head_complete) {
            if (now - start_ < *limits_.head) return std::nullopt;
            return timed_out(FailureKind::transport, "No reply head came within " +
                                                         std::to_string(limits_.head->count()) + " ms", 0);
        }
        if (!limits_.low_speed_time) return std::nullopt;
        // A transfer held back by its reader is not idle: the speed counts again from its resumption.
        if (exchange.paused) {
            mark_.reset();
            return std::nullopt;
        }
        if (!mark_) mark_ = Mark{now, exchange.body_bytes};
        // The speed is averaged since the last moment it was met; that moment moves on while it is.
        const double seconds = std::chrono::duration<double>(now - mark_->at).count();
        const auto bytes = static_cast<double>(exchange.body_bytes - mark_->bytes);
        const double wanted = static_cast<double>(std::max(1L, limits_.low_speed_bytes)) * std::max(1.0, seconds);
        if (bytes >= wanted) {
            mark_ = Mark{now, exchange.body_bytes};
            return std::nullopt;
        }
        if (now - mark_->at < *limits_.low_speed_time) return std::nullopt;
        return timed_out(FailureKind::body,
                         "The reply body stalled: less than " + std::to_string(std::max(1L, limits_.low_speed_bytes)) +
                             " B/s for " + std::to_string(limits_.low_speed_time->count()) + " s",
                         exchange.head.status);
    }

private:
    struct Mark {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    static Failure timed_out(FailureKind kind, std::string cause, int status) {
        Failure out = make_failure(kind, std::move(cause), status);
        out.timed_out = true;
        return out;
    }

    const Timeouts& limits_;
    Clock::time_point start_;
    std::optional<Mark> mark_;
};

}  // namespace

// One exchange, from its first hop to its result. The fields above `request` are shared with the
// threads that wait for it or cancel it; the rest belong to the transfer thread.
class Transfer {
public:
    Transfer(std::shared_ptr<const Request> request_in, Sink sink_in, std::function<void()> on_end_in)
        : request(std::move(request_in)), sink(std::move(sink_in)), on_end(std::move(on_end_in)) {}

    std::atomic<bool> cancel_asked{false};
    std::atomic<bool> resume_asked{false};
    mutable std::mutex mutex;
    mutable std::condition_variable ended_changed;
    bool ended = false;
    std::optional<HttpResult<ResponseHead>> result;
    std::exception_ptr error;

    std::shared_ptr<const Request> request;
    Sink sink;
    std::function<void()> on_end;
    EasyHandle easy;
    Slist headers;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::optional<Hop> hop;
    std::optional<Exchange> exchange;
    std::optional<HopClock> clock;
    std::optional<Clock::time_point> deadline;
    int redirects_left = 0;

    // Puts the result in place, wakes the waiters and lets go of the sink's captures.
    void end(HttpResult<ResponseHead> outcome, std::exception_ptr thrown = nullptr) {
        {
            const std::lock_guard lock(mutex);
            result = std::move(outcome);
            error = std::move(thrown);
            ended = true;
        }
        ended_changed.notify_all();
        if (on_end) on_end();
        on_end = nullptr;
        sink = Sink{};
        exchange.reset();
        clock.reset();
    }
};

namespace {

// How a hop ended, as the transfer thread saw it.
struct HopEnd {
    bool cancelled = false;
    std::optional<CURLcode> code{};
    std::optional<std::string> multi_error{};
};

// The result of a hop that left the multi handle: nothing when it ended well (its head is in the
// exchange), else the failure.
HttpResult<void> hop_outcome(Transfer& transfer, const HopEnd& how) {
    const Exchange& exchange = *transfer.exchange;
    const int status = exchange.head.status;
    if (how.cancelled || exchange.stopped)
        return std::unexpected(make_failure(FailureKind::cancelled, "cancelled", status));
    if (exchange.failure) return std::unexpected(*exchange.failure);
    if (how.multi_error) return std::unexpected(make_failure(FailureKind::transport, *how.multi_error, status));
    const CURLcode code = how.code.value_or(CURLE_OK);
    if (code != CURLE_OK) {
        const char* buffer = transfer.error_buffer;
        Failure out =
            make_failure(exchange.head_delivered ? FailureKind::body : FailureKind::transport,
                         buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code)),
                         exchange.head_delivered ? status : 0);
        out.timed_out = code == CURLE_OPERATION_TIMEDOUT;
        return std::unexpected(std::move(out));
    }
    if (!exchange.head_delivered && !exchange.redirecting) {
        return std::unexpected(
            make_failure(FailureKind::transport, "The server closed the connection without a reply"));
    }
    return {};
}

// The transfer thread and its multi handle, driven through libcurl's socket interface: the thread
// sleeps in epoll_wait on the sockets libcurl names and on an eventfd that wakes it, so a wake-up
// costs the same with one exchange or a thousand. Made with the first exchange and never
// destroyed: the thread sleeps while there is nothing to do and ends with the process.
class Engine {
public:
    // None when libcurl or the thread could not be set up.
    static Engine* instance() {
        static Engine* const engine = make();
        return engine;
    }

    void add(std::shared_ptr<Transfer> transfer) {
        {
            const std::lock_guard lock(mutex_);
            inbox_.push_back(std::move(transfer));
        }
        wake();
    }
    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }

private:
    Engine(CURLM* multi, int epoll_fd, int wake_fd) : multi_(multi), epoll_fd_(epoll_fd), wake_fd_(wake_fd) {}

    static Engine* make() {
        CURLM* multi = curl_multi_init();
        const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event wake_event{};
        wake_event.events = EPOLLIN;
        wake_event.data.fd = wake_fd;
        const auto give_up = [&]() -> Engine* {
            if (multi != nullptr) curl_multi_cleanup(multi);
            if (epoll_fd >= 0) ::close(epoll_fd);
            if (wake_fd >= 0) ::close(wake_fd);
            return nullptr;
        };
        if (multi == nullptr || epoll_fd < 0 || wake_fd < 0 ||
            ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake_event) != 0) {
            return give_up();
        }
        auto* engine = new Engine(multi, epoll_fd, wake_fd);
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, engine);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, engine);
        try {
            std::thread thread([engine] { engine->run(); });
            pthread_setname_np(thread.native_handle(), "dz-http");
            thread.detach();
        } catch (const std::system_error&) {
            delete engine;
            return give_up();
        }
        return engine;
    }

    // libcurl says which socket to watch for what; the watch list is the epoll set.
    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        const int epoll_fd = static_cast<Engine*>(user)->epoll_fd_;
        if (what == CURL_POLL_REMOVE) {
            ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
        event.data.fd = socket;
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
            ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, socket, &event);
        }
        return 0;
    }

    // libcurl's one timer: when it next wants to be called without socket activity.
    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto& engine = *static_cast<Engine*>(user);
        engine.curl_due_.reset();
        if (timeout_ms >= 0) engine.curl_due_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    void run();
    void take_inbox();
    void check_running();
    void socket_action(curl_socket_t socket, int events);
    void begin_hop(const std::shared_ptr<Transfer>& transfer);
    void settle(const std::shared_ptr<Transfer>& transfer, const HopEnd& how);
    void fail_all(const std::string& cause);

    CURLM* const multi_;
    const int epoll_fd_;
    const int wake_fd_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Transfer>> inbox_;
    // The transfer thread's own:
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
    std::optional<Clock::time_point> curl_due_;
};

void Engine::run() {
    std::array<epoll_event, 64> events{};
    while (true) {
        take_inbox();
        check_running();
        if (curl_due_ && Clock::now() >= *curl_due_) {
            curl_due_.reset();
            socket_action(CURL_SOCKET_TIMEOUT, 0);
        }

        // While exchanges run, the thread also wakes every kPollInterval to look at their cancel
        // tokens and their head and idle limits.
        auto wait = running_.empty() ? std::chrono::milliseconds(kIdleWait) : kPollInterval;
        if (curl_due_) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(*curl_due_ - Clock::now());
            wait = std::clamp(due, std::chrono::milliseconds(0), wait);
        }
        const int ready = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(wait.count()));
        for (int i = 0; i < ready; ++i) {
            const epoll_event& event = events[static_cast<std::size_t>(i)];
            if (event.data.fd == wake_fd_) {
                std::uint64_t count = 0;
                (void)!::read(wake_fd_, &count, sizeof count);
                continue;
            }
            int mask = ((event.events & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                       ((event.events & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0);
            if (mask == 0) mask = CURL_CSELECT_ERR;
            socket_action(event.data.fd, mask);
        }
    }
}

void Engine::take_inbox() {
    std::vector<std::shared_ptr<Transfer>> arrived;
    {
        const std::lock_guard lock(mutex_);
        arrived.swap(inbox_);
    }
    for (const auto& transfer : arrived) {
        if (transfer->cancel_asked || transfer->request->cancel.cancelled()) {
            transfer->end(std::unexpected(make_failure(FailureKind::cancelled, "cancelled")));
            continue;
        }
        begin_hop(transfer);
    }
}

// Ends what was cancelled or passed a limit, and lets paused transfers go on when asked.
void Engine::check_running() {
    const auto now = Clock::now();
    std::vector<std::pair<std::shared_ptr<Transfer>, HopEnd>> ending;
    for (const auto& [easy, transfer] : running_) {
        Exchange& exchange = *transfer->exchange;
        if (transfer->cancel_asked || transfer->request->cancel.cancelled()) {
            ending.emplace_back(transfer, HopEnd{.cancelled = true});
            continue;
        }
        if (exchange.paused && transfer->resume_asked.exchange(false)) {
            exchange.paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
        if (!exchange.failure) exchange.failure = transfer->clock->check(exchange, now);
        if (exchange.failure) ending.emplace_back(transfer, HopEnd{});
    }
    for (const auto& [transfer, how] : ending) settle(transfer, how);
}

// Lets libcurl act on a ready socket (or its timer), then settles every hop that ended.
void Engine::socket_action(curl_socket_t socket, int events) {
    int running = 0;
    if (const CURLMcode code = curl_multi_socket_action(multi_, socket, events, &running); code != CURLM_OK) {
        fail_all(curl_multi_strerror(code));
        return;
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = running_.find(message->easy_handle);
        if (found == running_.end()) continue;
        const std::shared_ptr<Transfer> transfer = found->second;
        settle(transfer, HopEnd{.code = message->data.result});
    }
}

// Sets the transfer's easy handle up for its current hop and adds it to the multi handle.
void Engine::begin_hop(const std::shared_ptr<Transfer>& transfer) {
    try {
        Transfer& t = *transfer;
        const Hop& hop = *t.hop;
        t.exchange.emplace(*t.request, t.sink, t.easy.get(), t.redirects_left);
        t.error_buffer[0] = '\0';
        t.headers = header_list(hop.headers, hop.has_body || hop.method == Method::post ||
                                                 hop.method == Method::put || hop.method == Method::patch);
        if (!configure(t.easy.get(), hop, *t.exchange, t.headers.get(), t.error_buffer, t.deadline)) {
            t.end(std::unexpected(timed_out_failure(false, 0)));
            return;
        }
        curl_easy_setopt(t.easy.get(), CURLOPT_PRIVATE, &t);
        if (curl_multi_add_handle(multi_, t.easy.get()) != CURLM_OK) {
            t.end(std::unexpected(make_failure(FailureKind::transport, "The HTTP client could not start the request")));
            return;
        }
        t.clock.emplace(t.request->timeouts, Clock::now());
        running_.emplace(t.easy.get(), transfer);
    } catch (...) {
        transfer->end(std::unexpected(make_failure(FailureKind::transport, "cancelled")), std::current_exception());
    }
}

// Takes the hop's handle out of the multi handle, then ends the transfer or starts its next hop.
void Engine::settle(const std::shared_ptr<Transfer>& transfer, const HopEnd& how) {
    Transfer& t = *transfer;
    curl_multi_remove_handle(multi_, t.easy.get());
    curl_easy_setopt(t.easy.get(), CURLOPT_ERRORBUFFER, nullptr);
    running_.erase(t.easy.get());

    Exchange& exchange = *t.exchange;
    if (exchange.error) {
        t.end(std::unexpected(make_failure(FailureKind::cancelled, "cancelled", exchange.head.status)), exchange.error);
        return;
    }
    if (auto done = hop_outcome(t, how); !done) {
        t.end(std::unexpected(std::move(done.error())));
        return;
    }
    if (!exchange.redirecting) {
        t.end(std::move(exchange.head));
        return;
    }
    try {
        const Hop& hop = *t.hop;
        RedirectStep step = redirect_step(exchange.head.status, hop.method, hop.headers, hop.url, exchange.next_url,
                                          t.request->credential_headers);
        t.hop = Hop{step.method, hop.has_body && step.keeps_body, std::move(step.headers), std::move(exchange.next_url)};
    } catch (...) {
        t.end(std::unexpected(make_failure(FailureKind::transport, "cancelled")), std::current_exception());
        return;
    }
    --t.redirects_left;
    begin_hop(transfer);
}

void Engine::fail_all(const std::string& cause) {
    std::vector<std::shared_ptr<Transfer>> running;
    for (const auto& entry : running_) running.push_back(entry.second);
    for (const auto& transfer : running) settle(transfer, HopEnd{.multi_error = cause});
}

}  // namespace

std::shared_ptr<Transfer> start_transfer(std::shared_ptr<const Request> request, Sink sink,
                                         std::function<void()> on_end) {
    auto transfer = std::make_shared<Transfer>(std::move(request), std::move(sink), std::move(on_end));
    const Request& r = *transfer->request;
    const auto refuse = [&](Failure failure) {
        transfer->end(std::unexpected(std::move(failure)));
        return transfer;
    };
    auto url = checked_url(r);
    if (!url) return refuse(url.error());
    if (auto bad = check_headers(r)) return refuse(*bad);
    if (r.max_redirects < 0) {
        return refuse(make_failure(FailureKind::invalid_request, "The redirect limit cannot be negative"));
    }
    if (global_init() != CURLE_OK) {
        return refuse(make_failure(FailureKind::transport, "The HTTP library could not be initialised"));
    }
    Engine* const engine = Engine::instance();
    transfer->easy.reset(curl_easy_init());
    if (engine == nullptr || !transfer->easy) {
        return refuse(make_failure(FailureKind::transport, "The HTTP client could not be created"));
    }
    if (r.timeouts.total) transfer->deadline = Clock::now() + *r.timeouts.total;
    transfer->hop = Hop{r.method, r.body.has_value(), r.headers, std::move(*url)};
    transfer->redirects_left = r.max_redirects;
    engine->add(transfer);
    return transfer;
}

void cancel_transfer(Transfer& transfer) {
    transfer.cancel_asked = true;
    if (Engine* engine = Engine::instance()) engine->wake();
}

void resume_transfer(Transfer& transfer) {
    transfer.resume_asked = true;
    if (Engine* engine = Engine::instance()) engine->wake();
}

bool transfer_ended(const Transfer& transfer) {
    const std::lock_guard lock(transfer.mutex);
    return transfer.ended;
}

bool wait_transfer_for(const Transfer& transfer, std::chrono::nanoseconds timeout) {
    std::unique_lock lock(transfer.mutex);
    return transfer.ended_changed.wait_for(lock, timeout, [&] { return transfer.ended; });
}

HttpResult<ResponseHead> transfer_result(const Transfer& transfer) {
    std::unique_lock lock(transfer.mutex);
    transfer.ended_changed.wait(lock, [&] { return transfer.ended; });
    if (transfer.error) std::rethrow_exception(transfer.error);
    return *transfer.result;
}

}  // namespace net::detail
