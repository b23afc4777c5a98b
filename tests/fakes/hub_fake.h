// A fake model-hosting site on 127.0.0.1 for the tests of everything that fetches models: files of
// repositories' main branches under "/<owner>/<name>/resolve/main/<path>" and the listing of a
// repository's top level under "/api/models/<owner>/<name>/tree/main". Each file can answer another
// status, go without a Content-Length (chunked), and every request is recorded. Bodies cut short or
// stalled mid-way, which no HTTP server library sends, come from broken_hub_reply on a
// testkit::RawHttpServer, whose address then stands in for the site's.
#pragma once

#include <string>
#include <vector>

#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"

namespace testkit {

struct HubFile {
    std::string bytes;
    int status = 200;
    // False: the body goes out in chunks, with no Content-Length.
    bool announce_length = true;
};

class FakeHub {
public:
    FakeHub();
    std::string base_url() const { return server_.base_url(); }
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // Serves `file` at the repository's path (replacing an earlier one) and lists the path's first
    // segment in the repository's listing.
    void put(const std::string& repository, const std::string& path, HubFile file);
    // The number of requests whose path was `path` (e.g. "/owner/name/resolve/main/model.onnx").
    std::size_t requests_for(const std::string& path) const;

private:
    void script_listing(const std::string& repository);

    FakeHttpServer server_;
    std::vector<std::pair<std::string, std::string>> listed_;  // repository, top-level path
};

// A reply that announces `announced` bytes, sends the first `sent` bytes of `body`, then closes the
// connection (cut) or holds it open, silent (stalled).
RawReply broken_hub_reply(const std::string& body, std::size_t announced, std::size_t sent, bool stall);

}  // namespace testkit
