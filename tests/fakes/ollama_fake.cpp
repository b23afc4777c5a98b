// The fake Ollama server (see ollama_fake.h).
#include "fakes/ollama_fake.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace testkit {

FakeOllama::FakeOllama() {
    server_.on("POST", "/api/chat", [this](const RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(mutex_);
        if (body.is_object() && body.contains("stream") && body["stream"] == true) {
            Reply reply;
            reply.content_type = "application/x-ndjson";
            reply.chunks = chat_pieces_;
            reply.chunk_delay = chat_delay_;
            return closing(reply);
        }
        return closing(Reply{chat_status_, chat_whole_.dump()});
    });
    server_.on("POST", "/api/pull", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        Reply reply;
        reply.content_type = "application/x-ndjson";
        reply.chunks = pull_pieces_;
        reply.chunk_delay = pull_delay_;
        const auto hold = pull_hold_;
        reply.before_chunk = [this, hold](std::size_t index) {
            if (!hold || index != *hold) return true;
            std::unique_lock wait(mutex_);
            released_.wait(wait, [this] { return pull_released_; });
            return true;
        };
        return closing(reply);
    });
    server_.on("GET", "/api/tags", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return json_reply(200, core::Json{{"models", models_}});
    });
    server_.on("GET", "/api/version", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return json_reply(200, core::Json{{"version", version_}});
    });
    server_.on("DELETE", "/api/delete", [this](const RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string name = body.is_object() ? body.value("name", "") : "";
        std::lock_guard lock(mutex_);
        if (std::ranges::find(deletable_, name) == deletable_.end()) {
            return json_reply(404, core::Json{{"error", "model '" + name + "' not found"}});
        }
        return closing(Reply{200, ""});
    });
    server_.on("POST", "/api/generate", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return json_reply(200, core::Json{{"model", "fake:1b"}, {"response", generate_response_}, {"done", true}});
    });
}

FakeOllama::~FakeOllama() { release_pull(); }

std::vector<RecordedRequest> FakeOllama::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
        if (request.path == path) found.push_back(request);
    }
    return found;
}

void FakeOllama::set_chat_stream(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    chat_pieces_ = std::move(pieces);
    chat_delay_ = delay;
}

void FakeOllama::set_chat_reply(const core::Json& whole, int status) {
    std::lock_guard lock(mutex_);
    chat_whole_ = whole;
    chat_status_ = status;
}

void FakeOllama::set_pull_stream(std::vector<std::string> pieces, std::optional<std::size_t> hold_before,
                                 std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    pull_delay_ = delay;
    pull_pieces_ = std::move(pieces);
    pull_hold_ = hold_before;
    pull_released_ = false;
}

void FakeOllama::release_pull() {
    std::lock_guard lock(mutex_);
    pull_released_ = true;
    released_.notify_all();
}

void FakeOllama::set_models(const core::Json& models) {
    std::lock_guard lock(mutex_);
    models_ = models;
}

void FakeOllama::set_version(const std::string& version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

void FakeOllama::set_deletable(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    deletable_ = std::move(names);
}

void FakeOllama::set_generate_response(const std::string& response) {
    std::lock_guard lock(mutex_);
    generate_response_ = response;
}

std::string FakeOllama::chat_line(const std::string& content, bool done, const std::string& model) {
    return core::Json{{"model", model},
                      {"created_at", "2026-01-01T00:00:00Z"},
                      {"message", {{"role", "assistant"}, {"content", content}}},
                      {"done", done}}
               .dump() +
           "\n";
}

}  // namespace testkit
