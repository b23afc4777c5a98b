// A scripted HTTP server on 127.0.0.1 for tests: answers what the test scripted (plain, streamed
// chunk by chunk, dynamic, or a sequence) and records every request it received.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace testkit {

// One part of a multipart/form-data request, as the server parsed it.
struct RecordedPart {
    std::string name;
    std::string content;
    std::string filename;      // empty for a text field
    std::string content_type;  // empty when the part named none
};

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query, percent-decoded
    std::string target;  // the request target exactly as sent: percent-encoding and query kept
    std::string body;
    std::multimap<std::string, std::string> headers;  // keys lower-cased
    std::map<std::string, std::string> query;  // first value of each parameter
    // The parts of a multipart/form-data body (whose `body` is then empty), sorted by name; parts
    // of one name in the order received.
    std::vector<RecordedPart> parts{};
};

struct Reply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    // When not empty, the reply is streamed with chunked transfer, one write per chunk (body is
    // ignored), waiting chunk_delay between chunks: e.g. server-sent events "data: ...\n\n".
    std::vector<std::string> chunks{};
    std::chrono::milliseconds chunk_delay{0};
    // When set, called on the server thread before chunk i is written (the head has gone out by
    // then); it may block to hold the stream back, and false ends the reply there.
    std::function<bool(std::size_t)> before_chunk{};
};

class FakeHttpServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Binds a free port on 127.0.0.1 and serves on its own thread; throws when it cannot bind.
    FakeHttpServer();
    ~FakeHttpServer();  // stops serving, cutting short streams that are still sending
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Scripts the answer to method (GET, POST, ...) on an exact path (query ignored); a later
    // script for the same method and path replaces the earlier one. Unscripted requests get
    // 404 "not scripted" (and are recorded too).
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Each request takes the next reply; the last one repeats.
    void on_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;
    // True once at least n requests have been recorded, false when the timeout passes first.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
    void clear();  // forgets the recorded requests (not the scripts)

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port that nothing listens on (bound for a moment, then closed).
int closed_port();

// The reply with "Connection: close": a later request to a fake then never waits on a kept-alive
// connection, which the fake server answers late.
Reply closing(Reply reply);
// A JSON body with `status`, closing its connection.
Reply json_reply(int status, const core::Json& body);
// The first value of the request's header `name` (given in lower case), or the empty text.
std::string header_value(const RecordedRequest& request, const std::string& name);

}  // namespace testkit
