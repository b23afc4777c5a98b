// The transfer engine. One easy handle runs inside its own multi handle, driven by a loop that
// polls the sockets for at most kPollInterval at a time and looks at the cancel token between
// polls, so a cancel is seen within tens of milliseconds even while the server sends nothing.
// Redirects are never followed by libcurl: each hop is a fresh exchange that this file sets up,
// so the redirect policy (redirect_policy.h) decides what the next hop carries.
#include "net/transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "net/redirect_policy.h"
#include "net/status_line.h"
#include "net/url_text.h"

namespace net::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// libcurl refuses to build a request head over 1 MB, and says only "Out of memory"; requests whose
// address and headers come near it are refused up front with a clear text.
constexpr std::size_t kMaxRequestHeadBytes = 512 * 1024;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl's process-wide set-up, run once before the first handle is made; later calls wait for it.
CURLcode global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

Failure make_failure(FailureKind kind, std::string cause, int status = 0) {
    return Failure{kind, std::move(cause), status, false};
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) { return is_token_char(c); });
}

// A value may hold any byte but those that would end the header line or the C string under it.
bool is_valid_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Checks what libcurl would otherwise send as given, and answers the address as libcurl reads it.
HttpResult<std::string> checked_url(const Request& request) {
    if (request.url.find('\0') != std::string::npos) {
        return std::unexpected(make_failure(FailureKind::invalid_request, "Invalid URL: it holds a NUL byte"));
    }
    UrlHandle url(curl_url());
    if (!url) throw std::bad_alloc();
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK) {
        return std::unexpected(
            make_failure(FailureKind::invalid_request, std::string("Invalid URL: ") + curl_url_strerror(parsed)));
    }
    char* scheme = nullptr;
    char* text = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    const std::string scheme_text = scheme ? lower(scheme) : std::string();
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https") {
        return std::unexpected(make_failure(FailureKind::invalid_request, "Unsupported URL scheme: " + scheme_text));
    }
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::unexpected(
            make_failure(FailureKind::invalid_request, "Invalid URL: " + url_for_text(request.url)));
    }
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<Failure> check_headers(const Request& request) {
    std::size_t head_bytes = request.url.size();
    for (const Header& header : request.headers) head_bytes += header.name.size() + header.value.size() + 4;
    if (head_bytes > kMaxRequestHeadBytes) {
        return make_failure(FailureKind::invalid_request, "The request's address and headers are larger than " +
                                                              std::to_string(kMaxRequestHeadBytes) + " bytes");
    }
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
        const Header& header = request.headers[i];
        // A name that is not a token may be a whole header line, secret included: it is not quoted.
        if (!is_valid_header_name(header.name)) {
            return make_failure(FailureKind::invalid_request,
                                "Invalid header name (header " + std::to_string(i + 1) + " of the request)");
        }
        if (!is_valid_header_value(header.value)) {
            return make_failure(FailureKind::invalid_request, "Invalid header value for " + header.name);
        }
    }
    return std::nullopt;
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
        head.headers.back().value += " " + trim(line);  // an obsolete folded continuation line
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    head.headers.push_back(Header{std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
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
        return exchange.body(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        exchange.error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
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
    set_method(easy, hop, request);

    const Timeouts& limits = request.timeouts;
    if (limits.connect) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return false;
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // With a head limit, the loop in run_hop watches the speed itself, from the head on.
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

// The head and idle limits that run_hop enforces itself when a head limit is given (libcurl's own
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

// Runs one hop to its end. The handle is in `multi` only while this runs.
HttpResult<void> run_hop(CURL* easy, CURLM* multi, const Hop& hop, Exchange& exchange,
                         std::optional<Clock::time_point> deadline) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    const Slist headers = header_list(hop.headers, hop.has_body || hop.method == Method::post ||
                                                       hop.method == Method::put || hop.method == Method::patch);
    if (!configure(easy, hop, exchange, headers.get(), error_buffer, deadline))
        return std::unexpected(timed_out_failure(false, 0));

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return std::unexpected(make_failure(FailureKind::transport, "The HTTP client could not start the request"));
    }
    bool cancelled = false;
    std::optional<CURLcode> result;
    std::optional<std::string> multi_error;
    HopClock clock(exchange.request.timeouts, Clock::now());
    while (true) {
        if (exchange.request.cancel.cancelled()) {
            cancelled = true;
            break;
        }
        if (!exchange.failure) exchange.failure = clock.check(exchange, Clock::now());
        if (exchange.failure) break;
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            multi_error = curl_multi_strerror(code);
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
            }
            break;
        }
        if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
            code != CURLM_OK) {
            multi_error = curl_multi_strerror(code);
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    if (exchange.error) std::rethrow_exception(exchange.error);
    const int status = exchange.head.status;
    if (cancelled || exchange.stopped)
        return std::unexpected(make_failure(FailureKind::cancelled, "cancelled", status));
    if (exchange.failure) return std::unexpected(*exchange.failure);
    if (multi_error) return std::unexpected(make_failure(FailureKind::transport, *multi_error, status));
    const CURLcode code = result.value_or(CURLE_OK);
    if (code != CURLE_OK) {
        Failure out =
            make_failure(exchange.head_delivered ? FailureKind::body : FailureKind::transport,
                         error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)),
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

}  // namespace

HttpResult<ResponseHead> run_transfer(const Request& request, const Sink& sink) {
    auto url = checked_url(request);
    if (!url) return std::unexpected(url.error());
    if (auto bad = check_headers(request)) return std::unexpected(*bad);
    if (request.max_redirects < 0) {
        return std::unexpected(make_failure(FailureKind::invalid_request, "The redirect limit cannot be negative"));
    }
    if (global_init() != CURLE_OK) {
        return std::unexpected(make_failure(FailureKind::transport, "The HTTP library could not be initialised"));
    }
    const EasyHandle easy(curl_easy_init());
    const MultiHandle multi(curl_multi_init());
    if (!easy || !multi)
        return std::unexpected(make_failure(FailureKind::transport, "The HTTP client could not be created"));

    std::optional<Clock::time_point> deadline;
    if (request.timeouts.total) deadline = Clock::now() + *request.timeouts.total;

    Hop hop{request.method, request.body.has_value(), request.headers, std::move(*url)};
    int redirects_left = request.max_redirects;
    while (true) {
        Exchange exchange{request, sink, easy.get(), redirects_left};
        if (auto done = run_hop(easy.get(), multi.get(), hop, exchange, deadline); !done) {
            return std::unexpected(std::move(done.error()));
        }
        if (!exchange.redirecting) return std::move(exchange.head);
        RedirectStep step = redirect_step(exchange.head.status, hop.method, hop.headers, hop.url, exchange.next_url,
                                          request.credential_headers);
        hop = Hop{step.method, hop.has_body && step.keeps_body, std::move(step.headers), std::move(exchange.next_url)};
        --redirects_left;
    }
}

}  // namespace net::detail
