// A fake Ollama server on 127.0.0.1 for the tests of the Ollama client and of everything built on
// it: "/api/chat" whole or streamed (the stream as scripted pieces, so a reply object can be cut
// between two pieces, carry an error or end without done), "/api/pull" streamed with an optional
// hold before a piece (for cancels), "/api/tags", "/api/version", "/api/delete" and
// "/api/generate". Every request is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

class FakeOllama {
public:
    FakeOllama();
    ~FakeOllama();  // releases a held pull, then stops serving
    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;

    std::string base_url() const { return server_.base_url(); }
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The recorded requests to `path`.
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

    // A streamed chat answers these pieces, `delay` apart; a whole chat answers `whole` (a JSON
    // reply object).
    void set_chat_stream(std::vector<std::string> pieces, std::chrono::milliseconds delay = std::chrono::milliseconds(5));
    void set_chat_reply(const core::Json& whole, int status = 200);
    // A pull answers these pieces, `delay` apart. With `hold_before`, the piece of that index waits
    // until release_pull() (or the end of the fake).
    void set_pull_stream(std::vector<std::string> pieces, std::optional<std::size_t> hold_before = std::nullopt,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(5));
    void release_pull();
    // The installed models of "/api/tags" (the member "models"); the version of "/api/version".
    void set_models(const core::Json& models);
    void set_version(const std::string& version);
    // Models "/api/delete" knows (200); others get 404.
    void set_deletable(std::vector<std::string> names);
    // The `response` of "/api/generate".
    void set_generate_response(const std::string& response);

    // One streamed chat line: {"model", "created_at", "message" {role assistant, content}, "done"} + "\n".
    static std::string chat_line(const std::string& content, bool done, const std::string& model = "fake:1b");

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool pull_released_ = false;
    std::vector<std::string> chat_pieces_;
    std::chrono::milliseconds chat_delay_{5};
    std::chrono::milliseconds pull_delay_{5};
    core::Json chat_whole_;
    int chat_status_ = 200;
    std::vector<std::string> pull_pieces_;
    std::optional<std::size_t> pull_hold_;
    core::Json models_ = core::Json::array();
    std::string version_ = "0.5.7";
    std::vector<std::string> deletable_;
    std::string generate_response_ = "fake answer";
    FakeHttpServer server_;
};

}  // namespace testkit
