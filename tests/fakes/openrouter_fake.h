// A fake of OpenRouter's chat completions on 127.0.0.1 for the direct OpenRouter chat's tests:
// POST /api/v1/chat/completions with "Authorization: Bearer <key>". A request with another key (or
// none) gets 401 with OpenRouter's error body; one with the right key gets the scripted reply, by
// default a whole completion for the request's model with the extra fields OpenRouter adds
// (provider, object, usage, refusal, native_finish_reason). The model interface answers without a
// key, as OpenRouter's does: GET /api/v1/models/count gives {"count": 2} and GET /api/v1/models gives
// {"data": [...]} with the catalogue's models whose output modalities hold the query's
// "output_modalities" ("text" when absent). Every request is recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

class FakeOpenRouter {
public:
    explicit FakeOpenRouter(std::string key);
    FakeOpenRouter(const FakeOpenRouter&) = delete;
    FakeOpenRouter& operator=(const FakeOpenRouter&) = delete;

    const std::string& key() const { return key_; }
    // The scheme and host the chat is pointed at: "http://127.0.0.1:<port>".
    std::string base_url() const { return server_.base_url(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    void clear() { server_.clear(); }  // forgets the recorded requests

    // From now on a request with the right key gets `reply` (a status, a body, chunks); a whole
    // reply closes its connection.
    void answer(Reply reply);
    // The same with a JSON body and the given status.
    void answer_json(int status, const core::Json& body);

    // From now on GET `path` (one of the model interface's) gets `reply` instead.
    void answer_listing(const std::string& path, Reply reply);

    // The fake's catalogue: "openai/gpt-4o-mini" (text) and "google/gemini-2.5-flash-image" (image
    // and text), each {"id", "name", "architecture": {"output_modalities": [...]}}.
    static core::Json catalogue();

    // The default completion for `model`: id "gen-fake-1", created 1735689600, one choice whose
    // message is the assistant's "Hello from the fake router.", and the extra fields.
    static core::Json completion(const std::string& model);

private:
    Reply respond(const RecordedRequest& request) const;

    std::string key_;
    mutable std::mutex mutex_;  // scripted_, read on the server thread
    std::optional<Reply> scripted_;
    FakeHttpServer server_;
};

}  // namespace testkit
