// The one server core every port of the app is opened with: one listening socket per server,
// connections served asynchronously by a small network pool, and the limits of server_limits.h
// kept on each of them (a connection over a cap is answered 503 and closed; a late head 408, one
// above 32 KiB 431; a body below the minimum rate is cut off with 408; a connection that stands
// still longer than the idle deadline is closed).
//
// Two ways to serve:
// - HTTP: the core reads and parses the head, lets `check_head` refuse the request before a body
//   byte is read, reads the body (sized by Content-Length, at most the body limit), and hands the
//   whole request to `handle` on a handler thread. The reply is sent with Content-Length (a HEAD
//   request gets the head only); a large reply streams from its `source` while the peer takes it.
// - Raw: for servers whose reply bytes are fixed to the byte. The core reads the request head under
//   the same deadline and caps, then hands the connection to the handler on a handler thread; the
//   handler reads the rest and writes every byte itself (RawConnection).
//
// Network threads never block: handlers run on their own small pool, and only with a request whose
// head (and, for HTTP, body) has arrived, so slow peers hold no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/server_limits.h"

namespace net {

struct ServerSettings {
    std::string host = "127.0.0.1";  // the listening address (or a name, its first address)
    int port = 0;  // 0 picks a free port
    ServerLimits limits;
    bool keep_alive = true;  // false: one request per connection
    std::size_t network_threads = 2;
    std::size_t handler_threads = 4;
    std::string name = "server";  // the threads' name (at most 15 characters are kept)
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;  // the target up to "?", percent-decoded
    std::string version;  // "HTTP/1.1"
    HeaderList headers;  // in the order sent, names as sent
    std::string body;
    std::string peer_address;
    int peer_port = 0;

    // Every value of the header `name` (any letter case), in order.
    std::vector<std::string> header_values(std::string_view name) const;
    // The first value, or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct ServerReply {
    int status = 200;
    HeaderList headers;  // Content-Length and Connection are the core's
    std::string body;
    // A streamed body instead of `body` when set: `length` bytes, pulled in order. It fills `out`
    // with up to `room` bytes from `offset` and answers how many; 0 or less ends the connection.
    std::function<ssize_t(std::uint64_t offset, char* out, std::size_t room)> source;
    std::uint64_t length = 0;

    void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    static ServerReply text(int status, std::string body, std::string content_type);
};

struct HttpHandlers {
    // On a network thread once the head has arrived, before any body byte is read; must not block.
    // A reply returned is sent at once and the connection closed with the body unread.
    std::function<std::optional<ServerReply>(const ServerRequest&)> check_head;
    // On a handler thread with the whole request.
    std::function<ServerReply(ServerRequest&)> handle;
};

// A connection whose request head has arrived, as a raw handler sees it. Reads and writes block
// the handler thread, under the limits: reads keep the minimum body rate (after the head's
// allowance), writes fail when the peer takes nothing for the idle deadline, and both fail at once
// when the server stops.
class RawConnection {
public:
    virtual ~RawConnection() = default;
    // The bytes that arrived with the head first (the head included), then the socket. 0 when the
    // peer closed, -1 when a limit cut the connection off or it failed.
    virtual ssize_t read(char* data, std::size_t size) = 0;
    // As read, but waits for the socket only until `until`: kReadTimedOut when that passes first
    // with nothing read (the connection stays usable, so a handler may time its own pauses).
    static constexpr ssize_t kReadTimedOut = -2;
    virtual ssize_t read_until(char* data, std::size_t size, std::chrono::steady_clock::time_point until) = 0;
    // Sends some of `data`; -1 on failure.
    virtual ssize_t write(const char* data, std::size_t size) = 0;
    // Sends all of `data`; false on failure.
    bool write_all(std::string_view data);
    virtual const std::string& peer_address() const = 0;
    virtual int peer_port() const = 0;
};

using RawHandler = std::function<void(RawConnection&)>;

class Server {
public:
    // Binds, listens and starts serving. The error is the system's text for the failing call, as
    // "Address already in use".
    static core::Result<std::unique_ptr<Server>> start_http(const ServerSettings& settings, HttpHandlers handlers);
    static core::Result<std::unique_ptr<Server>> start_raw(const ServerSettings& settings, RawHandler handler);
    ~Server();  // stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;

    // Releases the port, cuts every open connection, lets running handlers finish (their reads and
    // writes fail) and waits for every thread. Idempotent.
    void stop();
    // Releases the port at once (new connections are refused), waits up to `grace` for the
    // requests already taken up to be answered and their replies sent, then stop().
    void stop_after_replies(std::chrono::milliseconds grace);

    // Releases the port only: nothing new is accepted, while the open connections go on and their
    // handlers finish. stop() (or the destructor) still ends the rest. Idempotent.
    void close_listener();
    // How many accepted connections are still open.
    std::size_t open_connections() const;

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
