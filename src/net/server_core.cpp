// The server core on Boost.Asio: the acceptor with the connection caps, one strand per connection
// reading heads and bodies under their deadlines, a handler pool for complete requests, and the
// replies written back (or streamed) on the connection's strand.
#include "net/server_core.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

// GCC sees a null pointer it cannot rule out inside Asio's scheduler once inlined; the header is
// not ours to change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/basic_resolver.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#pragma GCC diagnostic pop

#include "core/logging.h"
#include "core/text.h"
#include "net/reason_phrase.h"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kStreamChunk = 256 * 1024;
// How long a short refusal (503, 408, 431, 400) may take to leave before the connection closes.
constexpr auto kRefusalWrite = std::chrono::seconds(5);
// How long, and for how many bytes, a closing connection still reads what its peer sends.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;

std::string short_reply(int status) {
    return "HTTP/1.1 " + status_text(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads the request line and header lines of a complete head; nothing when it is malformed.
std::optional<ServerRequest> parse_head(std::string_view head) {
    ServerRequest request;
    auto next_line = [&head]() -> std::optional<std::string_view> {
        const std::size_t end = head.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    const auto request_line = next_line();
    if (!request_line) return std::nullopt;
    const std::size_t first_blank = request_line->find(' ');
    const std::size_t last_blank = request_line->rfind(' ');
    if (first_blank == std::string_view::npos || first_blank == last_blank || first_blank == 0) return std::nullopt;
    request.method = std::string(request_line->substr(0, first_blank));
    request.target = std::string(request_line->substr(first_blank + 1, last_blank - first_blank - 1));
    request.version = std::string(request_line->substr(last_blank + 1));
    if (request.target.empty() || !request.version.starts_with("HTTP/1.")) return std::nullopt;
    const std::string_view raw_path = std::string_view(request.target).substr(0, request.target.find('?'));
    request.path = core::percent_decode(raw_path).value_or(std::string(raw_path));
    while (const auto line = next_line()) {
        if (line->empty()) break;
        const std::size_t colon = line->find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        request.headers.emplace_back(std::string(line->substr(0, colon)),
                                     std::string(core::trim_blanks(line->substr(colon + 1))));
    }
    return request;
}

std::string reply_head(const ServerReply& reply, std::uint64_t length, bool keep_alive) {
    std::string head = "HTTP/1.1 " + status_text(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// Milliseconds for poll until `deadline`, rounded up so a wake-up is never early; 0 when passed.
int poll_wait(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` has `events` or `deadline` passes; false when it passed or the socket failed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int wait = poll_wait(deadline);
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && wait == 0) return false;
    }
}

void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace

std::vector<std::string> ServerRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [header_name, value] : headers) {
        if (same_name(header_name, name)) values.push_back(value);
    }
    return values;
}

std::string ServerRequest::header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
        if (same_name(header_name, name)) return value;
    }
    return {};
}

bool ServerRequest::has_header(std::string_view name) const {
    return std::ranges::any_of(headers, [name](const auto& header) { return same_name(header.first, name); });
}

ServerReply ServerReply::text(int status, std::string body, std::string content_type) {
    ServerReply reply;
    reply.status = status;
    reply.body = std::move(body);
    if (!content_type.empty()) reply.set_header("Content-Type", std::move(content_type));
    return reply;
}

bool RawConnection::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    ServerSettings settings;
    HttpHandlers http;
    RawHandler raw;

    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::thread_pool> handlers;
    std::vector<std::thread> network;
    int port = 0;

    std::mutex mutex;  // the counts and the open connections
    bool stopping = false;
    std::size_t open = 0;
    std::map<std::string, std::size_t> open_by_peer;
    std::map<Connection*, std::weak_ptr<Connection>> connections;
    std::size_t busy = 0;  // requests being handled or replied to
    std::condition_variable idle;  // told when busy reaches 0

    void accept_next();
    void close_acceptor();
    void request_began() {
        std::lock_guard lock(mutex);
        ++busy;
    }
    void request_ended() {
        std::lock_guard lock(mutex);
        if (--busy == 0) idle.notify_all();
    }
    void forget(Connection* connection, const std::string& peer) {
        std::lock_guard lock(mutex);
        connections.erase(connection);
        --open;
        if (--open_by_peer[peer] == 0) open_by_peer.erase(peer);
    }
};

// One accepted connection; everything it does runs on its strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Server::Impl> server, tcp::socket socket, std::string peer, int peer_port)
        : server_(std::move(server)),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          peer_(std::move(peer)),
          peer_port_(peer_port),
          limits_(server_->settings.limits) {}

    ~Connection() {
        end_request();
        server_->forget(this, peer_);
    }

    void start() {
        head_deadline_ = Clock::now() + limits_.head_timeout;
        read_head();
    }

    // Cuts the connection (on its strand): pending reads and writes end, and a raw handler's
    // calls fail.
    void cut() {
        cut_ = true;
        ErrorCode ignored;
        (void)socket_.shutdown(tcp::socket::shutdown_both, ignored);
        (void)socket_.cancel(ignored);
        timer_.cancel();
    }

    int fd() { return socket_.native_handle(); }
    tcp::socket::executor_type executor() { return socket_.get_executor(); }

private:
    friend class RawSide;

    // Arms the one timer: when it fires, whatever is pending on the socket is cancelled and
    // `expired_` tells the completion why.
    void arm(Clock::time_point deadline) {
        expired_ = false;
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this()](ErrorCode error) {
            if (error) return;
            self->expired_ = true;
            ErrorCode ignored;
            (void)self->socket_.cancel(ignored);
        });
    }
    void disarm() { timer_.cancel(); }

    // Sends a short refusal and closes.
    void refuse(int status) { send_and_close(short_reply(status)); }

    void send_and_close(std::string bytes) {
        auto data = std::make_shared<std::string>(std::move(bytes));
        arm(Clock::now() + kRefusalWrite);
        asio::async_write(socket_, asio::buffer(*data), [self = shared_from_this(), data](ErrorCode error, std::size_t) {
            self->disarm();
            if (error) return self->close();
            self->linger();
        });
    }

    // Ends a connection whose reply has been sent: the sending side is shut first and what the peer
    // still sends is read and dropped for a moment, so that bytes left unread (a refused body)
    // do not make the system reset the connection before the peer has read the reply.
    void linger() {
        ErrorCode ignored;
        (void)socket_.shutdown(tcp::socket::shutdown_send, ignored);
        linger_deadline_ = Clock::now() + std::min<Clock::duration>(kLinger, limits_.idle_timeout);
        drain();
    }

    void drain() {
        if (cut_ || lingered_ > kLingerBytes) return close();
        arm(linger_deadline_);
        in_.resize(kReadChunk);
        socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](ErrorCode error, std::size_t n) {
            self->disarm();
            if (error) return self->close();
            self->lingered_ += n;
            self->drain();
        });
    }

    // The request taken up by a handler is over (replied to, or its connection closed).
    void end_request() {
        if (!busy_) return;
        busy_ = false;
        server_->request_ended();
    }

    void close() {
        end_request();
        ErrorCode ignored;
        (void)socket_.shutdown(tcp::socket::shutdown_both, ignored);
        (void)socket_.close(ignored);
    }

    // The head of the next request: whole within its deadline, at most kMaxHeadBytes.
    void read_head() {
        if (const auto end = head_end(in_); end && *end <= kMaxHeadBytes) return head_arrived(*end);
        if (in_.size() > kMaxHeadBytes) return refuse(431);
        // A kept-alive connection waits for its next request's first byte up to the idle deadline.
        arm(in_.empty() && waiting_for_next_ ? Clock::now() + limits_.idle_timeout : head_deadline_);
        const std::size_t had = in_.size();
        in_.resize(had + kReadChunk);
        socket_.async_read_some(asio::buffer(in_.data() + had, kReadChunk),
                                [self = shared_from_this(), had](ErrorCode error, std::size_t n) {
                                    self->disarm();
                                    self->in_.resize(had + n);
                                    if (error) {
                                        if (self->expired_ && !(self->waiting_for_next_ && had == 0)) return self->refuse(408);
                                        return self->close();
                                    }
                                    if (self->waiting_for_next_ && had == 0) {
                                        self->waiting_for_next_ = false;
                                        self->head_deadline_ = Clock::now() + self->limits_.head_timeout;
                                    }
                                    self->read_head();
                                });
    }

    void head_arrived(std::size_t end);
    void start_body();
    void read_body();
    void body_arrived();
    void send_reply(ServerReply reply);
    void stream_next(std::shared_ptr<ServerReply> reply, std::uint64_t sent);
    void reply_sent();

    std::shared_ptr<Server::Impl> server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::string peer_;
    int peer_port_;
    ServerLimits limits_;
    bool expired_ = false;
    bool cut_ = false;
    bool busy_ = false;
    Clock::time_point linger_deadline_;
    std::size_t lingered_ = 0;
    bool waiting_for_next_ = false;
    bool keep_alive_ = false;
    Clock::time_point head_deadline_;
    std::string in_;  // received and not yet used
    ServerRequest request_;
    std::uint64_t body_length_ = 0;
    std::size_t body_filled_ = 0;
    Clock::time_point body_start_;
};

// The raw handler's view of a connection, read and written with blocking calls on its descriptor
// while nothing else uses the socket.
class RawSide final : public RawConnection {
public:
    RawSide(Connection& connection, std::string received)
        : connection_(connection), received_(std::move(received)), start_(Clock::now()) {}

    ssize_t read(char* data, std::size_t size) override { return read_until(data, size, Clock::time_point::max()); }

    ssize_t read_until(char* data, std::size_t size, Clock::time_point until) override {
        if (handed_out_ < received_.size()) {
            const std::size_t n = std::min(size, received_.size() - handed_out_);
            std::memcpy(data, received_.data() + handed_out_, n);
            handed_out_ += n;
            return static_cast<ssize_t>(n);
        }
        const int fd = connection_.fd();
        for (;;) {
            const Clock::time_point limit = body_deadline(start_, read_, connection_.limits_);
            if (!wait_for(fd, POLLIN, std::min(limit, until))) {
                return until < limit && Clock::now() >= until ? kReadTimedOut : -1;
            }
            const ssize_t n = ::recv(fd, data, size, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n > 0) read_ += static_cast<std::uint64_t>(n);
            return n;
        }
    }

    ssize_t write(const char* data, std::size_t size) override {
        const int fd = connection_.fd();
        const auto deadline = Clock::now() + connection_.limits_.idle_timeout;
        for (;;) {
            if (!wait_for(fd, POLLOUT, deadline)) return -1;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            return n;
        }
    }

    const std::string& peer_address() const override { return connection_.peer_; }
    int peer_port() const override { return connection_.peer_port_; }

private:
    Connection& connection_;
    std::string received_;
    std::size_t handed_out_ = 0;
    std::uint64_t read_ = 0;
    Clock::time_point start_;
};

void Connection::head_arrived(std::size_t end) {
    if (server_->raw) {
        // The handler owns the bytes from here; the connection closes once it returns.
        std::string received = std::move(in_);
        in_.clear();
        asio::post(*server_->handlers, [self = shared_from_this(), received = std::move(received)]() mutable {
            RawSide side(*self, std::move(received));
            try {
                self->server_->raw(side);
            } catch (const std::exception& error) {
                // A handler's fault ends its connection, never the pool thread serving it.
                core::log::error("server", std::string("a connection's handler failed: ") + error.what());
            }
            asio::post(self->socket_.get_executor(), [self] { self->close(); });
        });
        return;
    }
    auto parsed = parse_head(std::string_view(in_).substr(0, end));
    in_.erase(0, end);
    if (!parsed) return refuse(400);
    request_ = std::move(*parsed);
    request_.peer_address = peer_;
    request_.peer_port = peer_port_;
    keep_alive_ = server_->settings.keep_alive && request_.version == "HTTP/1.1" &&
                  !same_name(request_.header("Connection"), "close");

    if (server_->http.check_head) {
        if (std::optional<ServerReply> refusal = server_->http.check_head(request_)) {
            keep_alive_ = false;  // the body stays unread, so nothing after it is a request
            return send_reply(std::move(*refusal));
        }
    }
    if (request_.has_header("Transfer-Encoding")) {
        keep_alive_ = false;
        return send_reply(ServerReply::text(411, "", ""));
    }
    const std::vector<std::string> lengths = request_.header_values("Content-Length");
    body_length_ = 0;
    if (!lengths.empty()) {
        const std::string& text = lengths.front();
        const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), body_length_);
        const bool valid = !text.empty() && error == std::errc() && at == text.data() + text.size() &&
                           std::ranges::all_of(lengths, [&](const std::string& other) { return other == text; });
        if (!valid) return refuse(400);
    }
    if (body_length_ > limits_.body_limit) {
        keep_alive_ = false;
        return send_reply(ServerReply::text(413, "", ""));
    }
    body_start_ = Clock::now();
    if (body_length_ > in_.size() && same_name(request_.header("Expect"), "100-continue")) {
        auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        arm(Clock::now() + limits_.idle_timeout);
        asio::async_write(socket_, asio::buffer(*interim),
                          [self = shared_from_this(), interim](ErrorCode error, std::size_t) {
                              self->disarm();
                              if (error) return self->close();
                              self->start_body();
                          });
        return;
    }
    start_body();
}

void Connection::start_body() {
    // The body goes straight into the request, sized once; the bytes that came with the head first.
    const auto length = static_cast<std::size_t>(body_length_);
    const std::size_t early = std::min(in_.size(), length);
    // Sized without clearing: every byte past the early ones is written by a read before the
    // handler sees it. The operation answers `length` itself, not its size argument: GCC 12's
    // library passes the grown capacity there (a 16- to 30-byte body would be sized 30 and wait
    // for bytes that never come).
    request_.body.resize_and_overwrite(length, [&](char* data, std::size_t) {
        std::memcpy(data, in_.data(), early);
        return length;
    });
    in_.erase(0, early);
    body_filled_ = early;
    read_body();
}

void Connection::read_body() {
    if (body_filled_ >= request_.body.size()) return body_arrived();
    arm(body_deadline(body_start_, body_filled_, limits_));
    socket_.async_read_some(asio::buffer(request_.body.data() + body_filled_, request_.body.size() - body_filled_),
                            [self = shared_from_this()](ErrorCode error, std::size_t n) {
                                self->disarm();
                                if (error) return self->expired_ ? self->refuse(408) : self->close();
                                self->body_filled_ += n;
                                self->read_body();
                            });
}

void Connection::body_arrived() {
    busy_ = true;
    server_->request_began();
    asio::post(*server_->handlers, [self = shared_from_this()] {
        ServerReply reply;
        try {
            reply = self->server_->http.handle(self->request_);
        } catch (const std::exception& error) {
            // A handler's fault is the request's 500, never a lost pool thread and a peer left
            // waiting for an answer.
            core::log::error("server", std::string("a request's handler failed: ") + error.what());
            reply = ServerReply::text(500, "Internal Server Error", "text/plain");
        }
        asio::post(self->socket_.get_executor(),
                   [self, reply = std::move(reply)]() mutable { self->send_reply(std::move(reply)); });
    });
}

void Connection::send_reply(ServerReply reply) {
    const bool head_only = request_.method == "HEAD";
    const bool streamed = static_cast<bool>(reply.source);
    const std::uint64_t length = streamed ? reply.length : reply.body.size();
    auto shared = std::make_shared<ServerReply>(std::move(reply));
    auto head = std::make_shared<std::string>(reply_head(*shared, length, keep_alive_));
    if (!head_only && !streamed) *head += shared->body;
    arm(Clock::now() + limits_.idle_timeout);
    asio::async_write(socket_, asio::buffer(*head),
                      [self = shared_from_this(), head, shared, head_only, streamed](ErrorCode error, std::size_t) {
                          self->disarm();
                          if (error) return self->close();
                          if (streamed && !head_only) return self->stream_next(shared, 0);
                          self->reply_sent();
                      });
}

void Connection::stream_next(std::shared_ptr<ServerReply> reply, std::uint64_t sent) {
    if (sent >= reply->length) return reply_sent();
    auto chunk = std::make_shared<std::vector<char>>(
        static_cast<std::size_t>(std::min<std::uint64_t>(reply->length - sent, kStreamChunk)));
    const ssize_t got = reply->source(sent, chunk->data(), chunk->size());
    if (got <= 0) return close();
    // Each chunk must leave within the idle deadline: a peer that stopped reading is let go.
    arm(Clock::now() + limits_.idle_timeout);
    asio::async_write(socket_, asio::buffer(chunk->data(), static_cast<std::size_t>(got)),
                      [self = shared_from_this(), reply, chunk, sent](ErrorCode error, std::size_t n) {
                          self->disarm();
                          if (error) return self->close();
                          self->stream_next(reply, sent + n);
                      });
}

void Connection::reply_sent() {
    end_request();
    request_ = ServerRequest{};
    if (!keep_alive_) return linger();
    waiting_for_next_ = true;
    head_deadline_ = Clock::now() + limits_.head_timeout;
    read_head();
}

void Server::Impl::accept_next() {
    // Each connection runs on a strand of its own over the network pool.
    acceptor->async_accept(asio::make_strand(*io), [self = shared_from_this()](ErrorCode error, tcp::socket socket) {
        if (error) {
            if (error == asio::error::operation_aborted || !self->acceptor->is_open()) return;
            // Out of descriptors or memory: pause a moment rather than spin.
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory) {
                auto pause = std::make_shared<asio::steady_timer>(*self->io, std::chrono::milliseconds(100));
                pause->async_wait([self, pause](ErrorCode) { self->accept_next(); });
                return;
            }
            return self->accept_next();
        }
        ErrorCode ignored;
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        std::string peer = remote.address().to_string(ignored);
        Admission admission;
        {
            std::lock_guard lock(self->mutex);
            const auto from_peer = self->open_by_peer.find(peer);
            admission = self->stopping
                            ? Admission::too_many_connections
                            : admit_connection(self->open, from_peer == self->open_by_peer.end() ? 0 : from_peer->second,
                                               self->settings.limits);
            if (admission == Admission::admitted) {
                ++self->open;
                ++self->open_by_peer[peer];
            }
        }
        if (admission != Admission::admitted) {
            // Refused at the door: the short answer goes if the socket takes it at once.
            const std::string refusal = short_reply(503);
            (void)::send(socket.native_handle(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)socket.shutdown(tcp::socket::shutdown_both, ignored);
            (void)socket.close(ignored);
            return self->accept_next();
        }
        (void)socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(self, std::move(socket), std::move(peer), remote.port());
        {
            std::lock_guard lock(self->mutex);
            self->connections.emplace(connection.get(), connection);
        }
        asio::post(connection->executor(), [connection] { connection->start(); });
        self->accept_next();
    });
}

namespace {

core::Result<std::unique_ptr<Server>> start_server(const ServerSettings& settings, HttpHandlers http, RawHandler raw,
                                                    auto make) {
    auto impl = std::make_shared<Server::Impl>();
    impl->settings = settings;
    impl->http = std::move(http);
    impl->raw = std::move(raw);
    ErrorCode error;
    asio::ip::address address = asio::ip::make_address(settings.host, error);
    if (error) {
        // A name ("localhost"): its first address.
        tcp::resolver resolver(*impl->io);
        const auto found = resolver.resolve(settings.host, "", tcp::resolver::passive, error);
        if (error || found.empty()) return core::fail(error ? error.message() : "Host not found");
        address = found.begin()->endpoint().address();
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(settings.port));
    impl->acceptor = std::make_unique<tcp::acceptor>(*impl->io);
    // Address reuse for a quick restart, but never a port shared with another listener.
    if (impl->acceptor->open(endpoint.protocol(), error) ||
        impl->acceptor->set_option(tcp::acceptor::reuse_address(true), error) ||
        impl->acceptor->bind(endpoint, error) || impl->acceptor->listen(std::max(settings.limits.backlog, 1), error)) {
        return core::fail(error.message());
    }
    impl->port = impl->acceptor->local_endpoint(error).port();
    impl->work.emplace(impl->io->get_executor());
    impl->handlers = std::make_unique<asio::thread_pool>(std::max<std::size_t>(settings.handler_threads, 1));
    impl->accept_next();
    for (std::size_t i = 0; i < std::max<std::size_t>(settings.network_threads, 1); ++i) {
        impl->network.emplace_back([io = impl->io.get(), name = settings.name] {
            name_thread(name);
            io->run();
        });
    }
    return make(std::move(impl));
}

}  // namespace

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

core::Result<std::unique_ptr<Server>> Server::start_http(const ServerSettings& settings, HttpHandlers handlers) {
    return start_server(settings, std::move(handlers), {},
                        [](std::shared_ptr<Impl> impl) { return std::unique_ptr<Server>(new Server(std::move(impl))); });
}

core::Result<std::unique_ptr<Server>> Server::start_raw(const ServerSettings& settings, RawHandler handler) {
    return start_server(settings, {}, std::move(handler),
                        [](std::shared_ptr<Impl> impl) { return std::unique_ptr<Server>(new Server(std::move(impl))); });
}

int Server::port() const { return impl_->port; }

void Server::Impl::close_acceptor() {
    std::promise<void> closed;
    asio::post(*io, [this, &closed] {
        ErrorCode ignored;
        (void)acceptor->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

void Server::close_listener() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) return;
    }
    impl.close_acceptor();
}

std::size_t Server::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

void Server::stop_after_replies(std::chrono::milliseconds grace) {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) return;
    }
    impl.close_acceptor();
    {
        std::unique_lock lock(impl.mutex);
        impl.idle.wait_for(lock, grace, [&impl] { return impl.busy == 0; });
    }
    stop();
}

void Server::stop() {
    Impl& impl = *impl_;
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) return;
        impl.stopping = true;
        for (const auto& [key, weak] : impl.connections) {
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        }
    }
    // The port is released first, then every connection is cut on its own strand.
    impl.close_acceptor();
    for (const auto& connection : open) {
        asio::post(connection->executor(), [connection] { connection->cut(); });
    }
    open.clear();
    // Running handlers finish (a raw handler's reads and writes now fail), then the network stops.
    impl.handlers->join();
    impl.work.reset();
    impl.io->stop();
    for (std::thread& thread : impl.network) thread.join();
    impl.network.clear();
    // Destroying the network loop destroys the work still queued on it, and with it the
    // connections it held.
    impl.acceptor.reset();
    impl.io.reset();
}

}  // namespace net
