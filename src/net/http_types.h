// The records of the HTTP client: what a request says, what a reply head and a whole reply hold,
// and how an exchange failed. Plain structs; the functions that use them are in http_client.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"

namespace net {

enum class Method { get, head, post, put, patch, delete_ };

// "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE".
std::string_view method_name(Method method);

struct Header {
    std::string name;
    std::string value;  // sent as given; an empty value is sent as an empty header
};
using Headers = std::vector<Header>;

// The value of the first header named `name` (compared without regard to letter case); none when
// there is no such header.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Limits of one exchange. An absent limit is not enforced (libcurl's own 300-second connect limit
// then applies to connecting).
struct Timeouts {
    std::optional<std::chrono::milliseconds> connect;  // name lookup, TCP and TLS handshakes
    std::optional<std::chrono::milliseconds> total;    // the whole exchange, redirects and body included
    // The wait for each reply head, from the start of its hop (lookup and connecting included) to
    // the head's end: a model may think for a while before it answers, then stream quickly.
    std::optional<std::chrono::milliseconds> head;
    // Aborts when fewer than `low_speed_bytes` per second arrive for `low_speed_time`: the way to
    // give up on a peer that went silent without cutting off a long, live stream. With a `head`
    // limit it counts from the head on, so it is the idle limit between pieces of the body;
    // without one it also covers the wait for the head.
    std::optional<std::chrono::seconds> low_speed_time;
    long low_speed_bytes = 1;
};

// Decides whether the client may connect to a peer, given its numeric address ("203.0.113.7",
// "2001:db8::1"); see address_check.h for the ready-made one.
using AddressCheck = std::function<bool(std::string_view ip)>;

// Replies whose body `send` buffers are refused beyond this size, so a hostile or broken server
// cannot exhaust memory. Streams and downloads have no such limit.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} * 1024 * 1024;

struct Request {
    Method method = Method::get;
    std::string url;  // http or https only
    Headers headers{};
    std::optional<std::string> body{};  // sent byte for byte; absent means no body
    Timeouts timeouts{};
    // Redirects are returned as replies unless this is set. When following, a hop to another
    // origin (scheme, host or port) drops every credential header (see redirect_policy.h).
    bool follow_redirects = false;
    int max_redirects = 10;
    // When set, a redirect to anything but an https address fails the exchange as transport.
    bool https_only = false;
    // More header names that carry secrets, dropped on a cross-origin redirect besides the usual ones.
    std::vector<std::string> credential_headers{};
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;  // `send` only
    // A PEM file of the certificate authorities to trust instead of the system's; the system's
    // when empty. Certificates and host names are always verified.
    std::string ca_file{};
    // When set, asked before every connection the exchange opens, redirect hops included; a
    // refused address fails the exchange as invalid_request "Refused address <ip>" before anything
    // is sent to it. A checked exchange never reuses a connection that another exchange opened
    // and never goes through a proxy, so the check always sees the real peer.
    AddressCheck address_check{};
    // Cancelling it ends the exchange within a few tens of milliseconds, even while the server
    // sends nothing. Copies share the flag; the default is never cancelled.
    core::CancelToken cancel{};
};

struct ResponseHead {
    int status = 0;
    // The server's own phrase when HTTP/1.x sent one, else the standard phrase (empty for a code
    // that has none). HTTP/2 and HTTP/3 send no phrase.
    std::string reason;
    std::string version;  // as on the status line: "HTTP/1.1", "HTTP/2"
    Headers headers;      // in the order received; names as the server wrote them
    std::string url;      // the address that answered, after any redirects followed

    bool success() const { return status >= 200 && status <= 299; }
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct Response {
    ResponseHead head;
    std::string body;

    int status() const { return head.status; }
    bool success() const { return head.success(); }
};

enum class FailureKind {
    invalid_request,  // refused before anything was sent: the address, the scheme, a header
    transport,        // sent, but no reply head came: lookup, connection, TLS, time-out, redirects
    body,             // the head came, then the body failed, timed out or grew too large
    cancelled,        // the cancel token, or a callback that asked to stop
    status,           // a download answered outside 200 to 299; `status` holds the code
    file,             // a download's local file could not be created, written or moved
};

struct Failure {
    FailureKind kind = FailureKind::transport;
    std::string cause;  // a short English text: the library's explanation, or ours
    int status = 0;     // the reply's status when one arrived
    bool timed_out = false;
};

template <class T>
using HttpResult = std::expected<T, Failure>;

}  // namespace net
