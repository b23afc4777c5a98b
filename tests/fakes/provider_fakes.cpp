// The fake providers: routes scripted on a FakeHttpServer, answering in each wire kind's shapes.
#include "fakes/provider_fakes.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace testkit {
namespace {

// Asking for this model makes a streamed answer break off with an error after its first text. An
// answer that is not streamed ignores it.
constexpr const char* kErrorModel = "fake-error";

// A body that does not parse, or is not an object, becomes an empty object, so callers can look up
// keys without handling a parse error.
core::Json body_of(const RecordedRequest& request) {
    core::Result<core::Json> parsed = core::parse_json(request.body);
    return parsed && parsed->is_object() ? *parsed : core::Json::object();
}

}  // namespace

const char* wire_kind_name(WireKind kind) {
    switch (kind) {
        case WireKind::openai: return "openai";
        case WireKind::anthropic: return "anthropic";
        case WireKind::gemini: return "gemini";
    }
    // Reached only by a value outside the enumerators.
    return "openai";
}

core::Json FakeProvider::default_models(WireKind kind) {
    switch (kind) {
        case WireKind::openai:
            // The list holds one id twice, entries without a name, and ids of embedding and speech
            // models, so a client reading it meets each of these cases.
            return core::Json::parse(R"([
                {"id": "gpt-fake-mini", "object": "model", "owned_by": "fake"},
                {"id": "gpt-fake-vision", "name": "GPT Fake Vision", "context_length": 128000,
                 "architecture": {"input_modalities": ["text", "image"]}},
                {"id": "gpt-fake-mini", "object": "model"},
                {"id": "text-embedding-fake"},
                {"id": "whisper-fake"},
                {"id": "fake-error"}])");
        case WireKind::anthropic:
            return core::Json::parse(R"([
                {"type": "model", "id": "claude-fake-sonnet", "display_name": "Claude Fake Sonnet"},
                {"type": "model", "id": "claude-fake-haiku", "display_name": "Claude Fake Haiku"}])");
        case WireKind::gemini:
            // These names carry the "models/" prefix, which script() strips before it builds the
            // routes.
            return core::Json::parse(R"([
                {"name": "models/gemini-fake-flash", "displayName": "Gemini Fake Flash", "inputTokenLimit": 1048576},
                {"name": "models/gemini-fake-pro", "displayName": "Gemini Fake Pro", "inputTokenLimit": 2097152},
                {"name": "models/text-embedding-fake", "displayName": "Embedding"},
                {"name": "models/aqa", "displayName": "Attributed answers"}])");
    }
    return core::Json::array();
}

FakeProvider::FakeProvider(WireKind kind, std::string key)
    : kind_(kind), key_(std::move(key)), models_(default_models(kind)) {
    // The routes registered here capture `this`, so the object must stay at one address while its
    // server can answer.
    script();
}

// Frees the streams that are held at the gate: with `closing` set, each waiting pass() returns
// false. Without this a reply could wait forever for a release that no longer comes.
FakeProvider::~FakeProvider() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->closing = true;
    }
    gate_->changed.notify_all();
}

// Decides whether the next piece of a stream may go out, and blocks while pieces are held and no
// release is left. With holding on and release_pieces(2), two pieces pass and the third waits.
// False means the provider is closing.
bool FakeProvider::Gate::pass() {
    std::unique_lock lock(mutex);
    if (!holding) return true;
    // Counts arrivals and is not lowered when a piece passes, so wait_until_held compares against
    // a running total.
    ++waited;
    // Wakes wait_until_held, which waits on the same condition variable for `waited` to grow.
    changed.notify_all();
    // Releases are stored credits: one given before the piece arrives still lets it through,
    // without a wait.
    changed.wait(lock, [this] { return closing || released > 0; });
    if (closing) return false;
    --released;
    return true;
}

// Holds the pieces that reach the gate from now on; earlier ones passed uncounted. Releasing
// pieces does not turn holding off.
void FakeProvider::hold_pieces() {
    std::lock_guard lock(gate_->mutex);
    gate_->holding = true;
}

void FakeProvider::release_pieces(std::size_t count) {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->released += count;
    }
    // Wakes all waiters, since streams and wait_until_held share the variable and a single wake
    // could reach the wrong one.
    gate_->changed.notify_all();
}

// `count` is a total since holding began, not the number held now: after one piece was held and
// released, waiting for the next takes a count of 2. Returns false when the timeout passes first.
bool FakeProvider::wait_until_held(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(gate_->mutex);
    return gate_->changed.wait_for(lock, timeout, [&] { return gate_->waited >= count; });
}

Reply FakeProvider::streamed(std::vector<std::string> pieces) const {
    Reply reply;
    reply.content_type = "text/event-stream";
    reply.chunks = std::move(pieces);
    // The reply keeps its own copy of the gate pointer and asks it before each piece, so every
    // element of `pieces` is one step that a test can hold or release.
    reply.before_chunk = [gate = gate_](std::size_t) { return gate->pass(); };
    return reply;
}

std::string FakeProvider::base_url() const {
    // The prefix must stay the same as `root` in script(), or clients would ask for paths without
    // a route.
    return server_.base_url() + (kind_ == WireKind::gemini ? "/v1beta" : "/v1");
}

void FakeProvider::set_models(core::Json entries) {
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(entries);
    }
    // Runs after the lock is released, because script() locks `mutex_` itself. It is needed for
    // gemini, whose chat routes contain the model names.
    script();
}

// Any status but 0 makes requests that pass through refusal() fail with the presented key in the
// message; 0 switches that off again.
void FakeProvider::echo_key_in_errors(int status) {
    std::lock_guard lock(mutex_);
    echo_status_ = status;
}

// Finds the key where each wire kind carries it: a bearer header, "x-api-key", or the "key" query
// parameter. A key that is not there comes back as an empty string.
std::string FakeProvider::presented_key(const RecordedRequest& request) const {
    switch (kind_) {
        case WireKind::openai: {
            const std::string auth = header_value(request, "authorization");
            // Cuts the 7 characters of "Bearer ", so "Bearer abc" gives "abc"; another scheme
            // counts as no key.
            return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
        }
        case WireKind::anthropic: return header_value(request, "x-api-key");
        case WireKind::gemini: {
            const auto found = request.query.find("key");
            return found == request.query.end() ? std::string() : found->second;
        }
    }
    return {};
}

bool FakeProvider::key_ok(const RecordedRequest& request) const { return presented_key(request) == key_; }

// The refusal a request gets for a missing or wrong key (or a missing version header), or the
// echoing error when that is switched on; status 0 when the request may go on.
Reply FakeProvider::refusal(const RecordedRequest& request) const {
    int echo = 0;
    {
        std::lock_guard lock(mutex_);
        echo = echo_status_;
    }
    // Comes before the key check, so a request with the right key fails as well and its real key
    // appears in the error text.
    if (echo != 0) {
        return json_reply(echo, {{"error", {{"message", "Request with key " + presented_key(request) +
                                                            " failed; the model is unavailable."}}}});
    }
    // The version is checked before the key: a request that lacks both gets this 400, not the 401.
    if (kind_ == WireKind::anthropic && header_value(request, "anthropic-version") != "2023-06-01") {
        return json_reply(400, {{"type", "error"},
                                {"error", {{"type", "invalid_request_error"},
                                           {"message", "anthropic-version: header is required"}}}});
    }
    if (key_ok(request)) return Reply{0};
    switch (kind_) {
        case WireKind::openai:
            return json_reply(401, {{"error", {{"message", "Incorrect API key provided."}, {"type", "invalid_request_error"}}}});
        case WireKind::anthropic:
            return json_reply(401, {{"type", "error"},
                                    {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}});
        case WireKind::gemini:
            // A wrong key is a 400 for this kind, where the other two answer 401, so a client
            // cannot go by the status alone.
            return json_reply(400, {{"error", {{"code", 400},
                                               {"message", "API key not valid. Please pass a valid API key."},
                                               {"status", "INVALID_ARGUMENT"}}}});
    }
    return Reply{0};
}

// Builds the answer in the shape of the wire kind, once refusal() has let the request through.
// Streamed answers are lists of ready event texts handed to streamed(); the texts join to "Hello
// from the fake." unless the model is the failing one.
Reply FakeProvider::chat(const RecordedRequest& request, const std::string& model, bool stream) const {
    const bool fail = model == kErrorModel;
    switch (kind_) {
        case WireKind::openai: {
            // Wraps a delta in the envelope that the chunks share. A nullptr finish becomes JSON
            // null, meaning the answer goes on.
            const auto chunk = [&](core::Json delta, core::Json finish) {
                return core::Json{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 1},
                                  {"model", model},
                                  {"choices", core::Json::array({{{"index", 0}, {"delta", std::move(delta)},
                                                                  {"finish_reason", std::move(finish)}}})}};
            };
            if (!stream) {
                // The function is copied under the lock but called outside it, so a test's
                // function may take its time or call this provider's setters without blocking on
                // `mutex_`.
                std::function<std::string(const core::Json&)> script;
                {
                    std::lock_guard lock(mutex_);
                    script = chat_content_;
                }
                const std::string content = script ? script(body_of(request)) : "Hello from the fake.";
                return json_reply(200, {{"id", "chatcmpl-fake"}, {"object", "chat.completion"}, {"model", model},
                                        {"choices", core::Json::array({{{"index", 0},
                                                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                                                        {"finish_reason", "stop"}}})},
                                        {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 4}, {"total_tokens", 9}}}});
            }
            std::vector<std::string> out{"data: " + chunk({{"role", "assistant"}, {"content", "Hello"}}, nullptr).dump() + "\n\n"};
            // The error follows a piece of real text, under a status that was already sent, and no
            // "[DONE]" comes after it. A client must notice the failure inside the stream.
            if (fail) {
                out.push_back("data: " + core::Json{{"error", {{"message", "The fake model failed mid-stream."}, {"code", 500}}}}.dump() + "\n\n");
                return streamed(std::move(out));
            }
            out.push_back("data: " + chunk({{"content", " from the fake."}}, "stop").dump() + "\n\n");
            // The token counts travel in a chunk of their own with an empty "choices" array, so a
            // client must not assume that a first choice exists.
            core::Json usage = chunk(core::Json::object(), nullptr);
            usage["choices"] = core::Json::array();
            usage["usage"] = {{"prompt_tokens", 5}, {"completion_tokens", 4}, {"total_tokens", 9}};
            out.push_back("data: " + usage.dump() + "\n\n");
            out.push_back("data: [DONE]\n\n");
            return streamed(std::move(out));
        }
        case WireKind::anthropic: {
            if (!stream) {
                return json_reply(200, {{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                                        {"content", core::Json::array({{{"type", "text"}, {"text", "Hello from the fake."}}})},
                                        {"stop_reason", "end_turn"},
                                        {"usage", {{"input_tokens", 5}, {"output_tokens", 4}}}});
            }
            // The event name is written on the "event:" line, and the callers repeat it as "type"
            // in the data.
            const auto event = [](const char* name, const core::Json& data) {
                return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
            };
            // The counts come in two parts: 5 input tokens with 0 output here, then the final 4
            // output tokens in "message_delta".
            std::vector<std::string> out{
                event("message_start", {{"type", "message_start"},
                                        {"message", {{"id", "msg_fake"}, {"model", model}, {"usage", {{"input_tokens", 5}, {"output_tokens", 0}}}}}}),
                event("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                              {"content_block", {{"type", "text"}, {"text", ""}}}}),
                event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                              {"delta", {{"type", "text_delta"}, {"text", "Hello from the fake."}}}})};
            // By now the whole text has gone out; the error event takes the place of the stop
            // reason and "message_stop".
            if (fail) {
                out.push_back(event("error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}));
                return streamed(std::move(out));
            }
            out.push_back(event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}},
                                                  {"usage", {{"output_tokens", 4}}}}));
            out.push_back(event("message_stop", {{"type", "message_stop"}}));
            return streamed(std::move(out));
        }
        case WireKind::gemini: {
            // A null `finish` leaves "finishReason" out, which marks a piece that is not the last.
            const auto candidate = [](const char* text, const char* finish) {
                core::Json c{{"content", {{"role", "model"}, {"parts", core::Json::array({{{"text", text}}})}}}};
                if (finish != nullptr) c["finishReason"] = finish;
                return c;
            };
            const core::Json usage{{"promptTokenCount", 5}, {"candidatesTokenCount", 4}, {"totalTokenCount", 9}};
            // Both methods are asked with "alt=sse", so both answer as events.
            std::vector<std::string> out;
            // The whole answer is a single event with text, finish reason and usage together, so
            // it passes the gate as one piece.
            if (!stream) {
                out.push_back("data: " + core::Json{{"candidates", core::Json::array({candidate("Hello from the fake.", "STOP")})},
                                                    {"usageMetadata", usage}}.dump() + "\r\n\r\n");
                return streamed(std::move(out));
            }
            // Events of this kind end in "\r\n\r\n", those of the other two in "\n\n", so a
            // client's event reader has to split on both.
            out.push_back("data: " + core::Json{{"candidates", core::Json::array({candidate("Hello", nullptr)})}}.dump() + "\r\n\r\n");
            if (fail) {
                out.push_back("data: " + core::Json{{"error", {{"code", 500}, {"message", "The fake model failed mid-stream."},
                                                               {"status", "INTERNAL"}}}}.dump() + "\r\n\r\n");
                return streamed(std::move(out));
            }
            out.push_back("data: " + core::Json{{"candidates", core::Json::array({candidate(" from the fake.", "STOP")})},
                                                {"usageMetadata", usage}}.dump() + "\r\n\r\n");
            return streamed(std::move(out));
        }
    }
    (void)request;
    // Each case above returns, so only a `kind_` outside the enumerators gets here.
    return json_reply(500, core::Json::object());
}

// Registers the routes for the provider's kind. Each handler first asks refusal() or checks the
// key itself, then answers. It runs from the constructor and again from set_models().
void FakeProvider::script() {
    // Works on a copy, so `mutex_` is not held while routes are registered.
    core::Json models;
    {
        std::lock_guard lock(mutex_);
        models = models_;
    }
    const std::string root = kind_ == WireKind::gemini ? "/v1beta" : "/v1";
    server_.on("GET", root + "/models", [this](const RecordedRequest& request) {
        if (Reply refused = refusal(request); refused.status != 0) return refused;
        // Locked only after refusal(), which takes the same mutex. `models_` is read at request
        // time, so the answer shows the current list.
        std::lock_guard lock(mutex_);
        if (kind_ == WireKind::gemini) return json_reply(200, {{"models", models_}});
        if (kind_ == WireKind::anthropic) {
            return json_reply(200, {{"data", models_}, {"has_more", false}, {"first_id", nullptr}, {"last_id", nullptr}});
        }
        return json_reply(200, {{"object", "list"}, {"data", models_}});
    });
    if (kind_ == WireKind::gemini) {
        // The failing model always has routes, even when the list set by a test does not name it.
        std::vector<std::string> ids{kErrorModel};
        for (const core::Json& entry : models) {
            // Skips entries without a string name; such entries still appear in the model list,
            // but get no chat route.
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
            std::string name = entry["name"].get<std::string>();
            // "models/gemini-fake-pro" becomes "gemini-fake-pro", served at
            // "/v1beta/models/gemini-fake-pro:generateContent". The prefix must go because the
            // route adds it again.
            if (name.starts_with("models/")) name.erase(0, 7);
            ids.push_back(name);
        }
        // The live-session token: the key in "x-goog-api-key", the token as Google names it.
        server_.on("POST", "/v1alpha/auth_tokens", [this](const RecordedRequest& request) {
            // The key is compared here directly, since presented_key() looks in the query for this
            // kind. The route also skips refusal(), so echo_key_in_errors() has no effect on it.
            if (header_value(request, "x-goog-api-key") != key_) {
                return json_reply(400, {{"error", {{"code", 400},
                                                   {"message", "API key not valid. Please pass a valid API key."},
                                                   {"status", "INVALID_ARGUMENT"}}}});
            }
            return json_reply(200, {{"name", "auth_tokens/fake-live-pass"}});
        });
        for (const std::string& id : ids) {
            for (const bool stream : {false, true}) {
                const std::string method = stream ? ":streamGenerateContent" : ":generateContent";
                // `id` and `stream` are captured by value, because the loop variables are gone
                // when a request comes. The model and the mode are known from the path, so the
                // body is not read for them.
                server_.on("POST", root + "/models/" + id + method, [this, id, stream](const RecordedRequest& request) {
                    if (Reply refused = refusal(request); refused.status != 0) return refused;
                    return chat(request, id, stream);
                });
            }
        }
        // The route below takes the model from the body, which only the other two kinds do.
        return;
    }
    const std::string chat_path = kind_ == WireKind::openai ? "/chat/completions" : "/messages";
    server_.on("POST", root + chat_path, [this](const RecordedRequest& request) {
        Reply reply = refusal(request);
        if (reply.status == 0) {
            const core::Json body = body_of(request);
            // A missing model, or one that is not a string, becomes an empty name and is still
            // answered.
            const std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
            // Only the JSON boolean true asks for a stream; the string "true" does not.
            const bool stream = body.contains("stream") && body["stream"] == true;
            reply = chat(request, model, stream);
        }
        // Taken after refusal() and chat(), which lock the same mutex. The header goes on refusals
        // too, so a browser page on that origin can read the error as well as the answer.
        std::lock_guard lock(mutex_);
        if (!allowed_origin_.empty()) reply.headers.emplace_back("Access-Control-Allow-Origin", allowed_origin_);
        return reply;
    });
}

// The function gets the parsed request body and returns the assistant's text. Only openai answers
// that are not streamed use it; an empty function brings back the fixed greeting.
void FakeProvider::answer_chat(std::function<std::string(const core::Json& body)> content) {
    std::lock_guard lock(mutex_);
    chat_content_ = std::move(content);
}

// Sets the origin for later chat answers and registers the preflight reply, since a browser sends
// OPTIONS before a cross-origin POST with an authorization header.
void FakeProvider::allow_origin(std::string origin) {
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved, because the preflight reply below still needs the value.
        allowed_origin_ = origin;
    }
    const std::string path = kind_ == WireKind::openai ? "/v1/chat/completions" : "/v1/messages";
    // The preflight reply is fixed at this moment, while the chat route reads `allowed_origin_` on
    // each request. "600" lets a browser reuse the permission for ten minutes.
    server_.on("OPTIONS", path, Reply{.status = 204, .body = "", .content_type = "text/plain",
                                      .headers = {{"Access-Control-Allow-Origin", origin},
                                                  {"Access-Control-Allow-Methods", "POST"},
                                                  {"Access-Control-Allow-Headers", "authorization, content-type"},
                                                  {"Access-Control-Max-Age", "600"}}});
}

}  // namespace testkit
