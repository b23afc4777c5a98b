// Fake text providers on 127.0.0.1, one per wire kind, for the gateway's tests, benchmarks and
// the dz_fake_providers program. Each accepts one key and answers the routes the gateway uses the
// way its real counterpart shapes them:
//   openai:    GET /v1/models (bearer key); POST /v1/chat/completions as JSON, or with
//              "stream": true as "data:" events with a usage chunk and "[DONE]"
//   anthropic: GET /v1/models and POST /v1/messages ("x-api-key", and "anthropic-version"
//              must be "2023-06-01"); streamed as "event:" / "data:" pairs
//   gemini:    GET /v1beta/models?key=; POST /v1beta/models/<id>:generateContent and
//              :streamGenerateContent, whose events are separated by CR LF CR LF
//              POST /v1alpha/auth_tokens ("x-goog-api-key") answers {"name": "auth_tokens/fake-live-pass"}
// A chat for the model "fake-error" streams an error chunk instead of an answer. Chat replies may
// be scripted (answer_chat) and opened to a page origin (allow_origin). Streamed replies can be
// held back piece by piece (hold_pieces), for tests that act between two pieces or while the
// provider is silent. Whole replies close their connection: a kept-alive connection to the fake server answered each later request
// tens of milliseconds late, which would swamp what the benchmark measures. Every request is
// recorded; a test may script further routes on server().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

enum class WireKind { openai, anthropic, gemini };

// "openai", "anthropic", "gemini".
const char* wire_kind_name(WireKind kind);

class FakeProvider {
public:
    FakeProvider(WireKind kind, std::string key);
    ~FakeProvider();  // lets held streams go, so the server can stop
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    WireKind kind() const { return kind_; }
    const std::string& key() const { return key_; }
    // The base address a gateway is given: the server's address and "/v1" (gemini: "/v1beta").
    std::string base_url() const;
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // The entries of the model list as the wire carries them ("data" or "models" elements).
    void set_models(core::Json entries);
    // From now on every keyed route answers `status` with an error body that quotes the key the
    // request carried (in its "error"."message"), as some providers do.
    void echo_key_in_errors(int status);

    // From now on a whole (not streamed) chat answer's text is content(request body) instead of
    // the fixed greeting (openai kind), as a scripted model would answer.
    void answer_chat(std::function<std::string(const core::Json& body)> content);
    // From now on every reply lets pages of `origin` read it (Access-Control-Allow-Origin), and
    // the chat route answers their preflight, as providers that serve browsers do.
    void allow_origin(std::string origin);

    // From now on a streamed reply sends its head, then waits before each piece until the test
    // lets one through: with none let through, the stream stays silent after its head.
    void hold_pieces();
    // Lets `count` more held pieces through, to whichever streams wait for them.
    void release_pieces(std::size_t count = 1);
    // True once `count` pieces in all have waited to be let through (held streams send their
    // head first), false when `timeout` passes first.
    bool wait_until_held(std::size_t count, std::chrono::milliseconds timeout);

    // The default model entries of a kind: a few chat models plus ones the gateway leaves out.
    static core::Json default_models(WireKind kind);

private:
    void script();
    bool key_ok(const RecordedRequest& request) const;
    std::string presented_key(const RecordedRequest& request) const;
    Reply refusal(const RecordedRequest& request) const;
    Reply chat(const RecordedRequest& request, const std::string& model, bool stream) const;
    Reply streamed(std::vector<std::string> pieces) const;

    // Holds streamed pieces back until the test releases them; shared with the replies in flight.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool closing = false;
        std::size_t released = 0;  // pieces let through and not yet sent
        std::size_t waited = 0;    // pieces that have waited, in all
        bool pass();
    };

    WireKind kind_;
    mutable std::mutex mutex_;  // models_ and echo_status_, read on the server thread
    std::string key_;
    core::Json models_;
    int echo_status_ = 0;
    std::function<std::string(const core::Json&)> chat_content_;
    std::string allowed_origin_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    FakeHttpServer server_;
};

}  // namespace testkit
