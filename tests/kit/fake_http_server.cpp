// The scripted HTTP server for tests, on cpp-httplib: one catch-all route per method looks the
// request up in the scripts, records it, and answers plainly or as a chunked stream.
#include "kit/fake_http_server.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace testkit {
namespace {

// The unsigned char parameter matters: std::toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// cpp-httplib adds the connection's addresses to the request headers; they were never sent.
bool is_connection_detail(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Names are filtered before they are lowered, because is_connection_detail compares the upper-case
// spelling. The path has no query string, whereas the target keeps it as sent.
RecordedRequest record(const httplib::Request& req) {
    RecordedRequest recorded{req.method, req.path, req.target, req.body, {}, {}};
    for (const auto& [name, value] : req.headers) {
        if (!is_connection_detail(name)) recorded.headers.emplace(lower(name), value);
    }
    for (const auto& [name, value] : req.params) recorded.query.emplace(name, value);  // keeps the first
    for (const auto& [name, part] : req.files) {
        recorded.parts.push_back(RecordedPart{part.name, part.content, part.filename, part.content_type});
    }
    return recorded;
}

}  // namespace

// Requests are handled on the server's worker threads while the test scripts and inspects from its
// own, so routes, recorded and stopping are touched only under the mutex. The port is set before
// the thread starts and needs no lock.
struct FakeHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request was recorded, or the server is stopping
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<RecordedRequest> recorded;
    bool stopping = false;

    void handle(const httplib::Request& req, httplib::Response& res);
    void stream(Reply reply, httplib::Response& res);
    // Waits between two chunks; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds delay) {
        // The predicate looks only at stopping, so a recorded request that wakes this wait does
        // not shorten it: with a 50 ms delay and a request after 10 ms, it waits out the other 40.
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, delay, [this] { return stopping; });
    }
};

// The request is recorded before its handler runs, so a test can wait for its arrival even while
// the handler blocks. The handler is copied and called outside the lock, so it may itself call
// on() or requests(), and other requests go on meanwhile.
void FakeHttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request = record(req);
    Handler handler;
    {
        std::lock_guard lock(mutex);
        recorded.push_back(request);
        if (auto it = routes.find({req.method, req.path}); it != routes.end()) handler = it->second;
    }
    changed.notify_all();

    Reply reply{.status = 404, .body = "not scripted", .content_type = "text/plain"};
    if (handler) {
        // An exception becomes a 500 whose body carries the message, so the client under test
        // receives the cause.
        try {
            reply = handler(request);
        } catch (const std::exception& e) {
            reply = Reply{.status = 500, .body = std::string("handler threw: ") + e.what(), .content_type = "text/plain"};
        }
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // A reply with chunks is streamed and its body ignored; status and headers apply either way.
    if (reply.chunks.empty()) {
        res.set_content(reply.body, reply.content_type);
    } else {
        stream(std::move(reply), res);
    }
}

// The library calls the provider after this function has returned, so the progress lives in a
// shared_ptr that the lambda holds. Each call sends at most one chunk.
void FakeHttpServer::Impl::stream(Reply reply, httplib::Response& res) {
    struct Progress {
        std::vector<std::string> chunks;
        std::chrono::milliseconds delay;
        std::function<bool(std::size_t)> before;
        size_t next = 0;
    };
    auto progress = std::make_shared<Progress>(
        Progress{std::move(reply.chunks), reply.chunk_delay, std::move(reply.before_chunk)});
    res.set_chunked_content_provider(reply.content_type, [this, progress](size_t, httplib::DataSink& sink) {
        if (progress->next >= progress->chunks.size()) {
            sink.done();
            return true;
        }
        const std::string& chunk = progress->chunks[progress->next];
        // The delay falls between chunks only: three chunks with 100 ms take about 200 ms.
        // Returning false breaks the response off without its end marker, which the client sees as
        // a cut connection.
        if (progress->next > 0 && progress->delay.count() > 0 && !pause(progress->delay)) return false;
        if (progress->before && !progress->before(progress->next)) return false;
        // An empty chunk would read as the end of the stream, so it is skipped.
        if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
        // The end is signalled together with the last chunk, not on a further call.
        if (++progress->next == progress->chunks.size()) sink.done();
        return true;
    });
}

// The callbacks refer to the Impl on the heap, whose address stays fixed. Since the catch-all
// routes look up the scripts on each request, on() also works once the server is running.
FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    auto handler = [&impl](const httplib::Request& req, httplib::Response& res) { impl.handle(req, res); };
    const std::string any = ".*";
    impl.server.Get(any, handler).Post(any, handler).Put(any, handler);
    impl.server.Patch(any, handler).Delete(any, handler).Options(any, handler);
    // An idle kept-alive connection holds a worker until this passes, and stopping waits for it.
    impl.server.set_keep_alive_timeout(1);

    // Binding happens here and not on the thread, so the port is known and a failure can be thrown
    // to the caller.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port < 0) throw std::runtime_error("FakeHttpServer: cannot bind a port on 127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // stop() has no effect until the accept loop runs, so make sure it does before returning.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl.server.is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: stopping is set under the mutex and announced first, so a stream waiting in
// pause() gives up at once. Then the accept loop is stopped and the thread joined, before the Impl
// it uses is destroyed.
FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeHttpServer::on(const std::string& method, const std::string& path, Reply reply) {
    // The lambda returns a fresh copy each time, so one script answers any number of requests
    // although handle() moves from the reply it gets.
    on(method, path, Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // The method is upper-cased to match the request line, so "get" and "GET" share one key. A
    // second script for the same key replaces the first.
    impl_->routes[{upper(method), path}] = std::move(handler);
}

void FakeHttpServer::on_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    // With no replies, size() - 1 below would wrap around and index 0 would be read from an empty
    // vector.
    if (replies.empty()) throw std::invalid_argument("FakeHttpServer::on_sequence needs at least one reply");
    struct Sequence {
        // Handlers run outside the server's mutex, so parallel requests need this one to take
        // their turns.
        std::mutex mutex;
        std::vector<Reply> replies;
        size_t next = 0;
    };
    auto sequence = std::make_shared<Sequence>();
    sequence->replies = std::move(replies);
    on(method, path, Handler([sequence](const RecordedRequest&) {
           std::lock_guard lock(sequence->mutex);
           // The last reply repeats: two replies are served as 0, 1, 1, 1.
           const size_t index = std::min(sequence->next++, sequence->replies.size() - 1);
           return sequence->replies[index];
       }));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

// Counts what was recorded since the last clear(), including requests that arrived before this
// call, and returns false if the timeout passes first.
bool FakeHttpServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

// The scripts stay, and a sequence goes on from where it was.
void FakeHttpServer::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

// Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
// never listens and is closed, so a connection to that port finds no listener from here.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Works on its own copy; the header tells the client not to reuse the connection.
Reply closing(Reply reply) {
    reply.headers.push_back({"Connection", "close"});
    return reply;
}

Reply json_reply(int status, const core::Json& body) { return closing(Reply{status, body.dump()}); }

// A missing header and an empty one both give an empty string; header_of tells them apart.
std::string header_value(const RecordedRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

}  // namespace testkit
