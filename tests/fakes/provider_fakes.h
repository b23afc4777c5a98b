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
// A chat for the model "fake-error" streams an error chunk instead of an answer. Whole replies
// close their connection: a kept-alive connection to the fake server answered each later request
// tens of milliseconds late, which would swamp what the benchmark measures. Every request is
// recorded; a test may script further routes on server().
#pragma once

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

    // The default model entries of a kind: a few chat models plus ones the gateway leaves out.
    static core::Json default_models(WireKind kind);

private:
    void script();
    bool key_ok(const RecordedRequest& request) const;
    std::string presented_key(const RecordedRequest& request) const;
    Reply refusal(const RecordedRequest& request) const;
    Reply chat(const RecordedRequest& request, const std::string& model, bool stream) const;

    WireKind kind_;
    mutable std::mutex mutex_;  // models_ and echo_status_, read on the server thread
    std::string key_;
    core::Json models_;
    int echo_status_ = 0;
    FakeHttpServer server_;
};

}  // namespace testkit
