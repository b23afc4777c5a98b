// A fake of OpenRouter's chat completions on 127.0.0.1 for the direct OpenRouter chat's tests:
// POST /api/v1/chat/completions with "Authorization: Bearer <key>". A request with another key (or
// none) gets 401 with OpenRouter's error body; one with the right key gets the scripted reply, by
// default a whole completion for the request's model with the extra fields OpenRouter adds
// (provider, object, usage, refusal, native_finish_reason). Every request is recorded.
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

    // From now on a request with the right key gets `reply` (a status, a body, chunks); a whole
    // reply closes its connection.
    void answer(Reply reply);
    // The same with a JSON body and the given status.
    void answer_json(int status, const core::Json& body);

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
