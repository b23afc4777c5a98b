// The direct OpenRouter chat: the request built key by key, one whole exchange through the HTTP
// client with the reply body capped, and the reply read strictly into its four fields.
#include "handlers/openai/legacy_chat.h"

#include <cstdint>
#include <utility>

#include "core/json_record.h"
#include "core/text.h"
#include "handlers/openai/openrouter_chat_settings.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace handlers::openai {

constexpr auto json_fields(core::RecordTag<ChatMessage>) {
    return core::json_table("Message", core::RecordForm{.name_fields = true},
                            core::json_field("role", &ChatMessage::role),
                            core::json_field("content", &ChatMessage::content));
}

constexpr auto json_fields(core::RecordTag<ChatRequest>) {
    return core::json_table(
        "ChatRequest", core::RecordForm{.name_fields = true}, core::json_field("messages", &ChatRequest::messages),
        core::json_field("model", &ChatRequest::model), core::json_field("api_key", &ChatRequest::api_key));
}

namespace {

struct Choice {
    ChatMessage message;
    std::int32_t index = 0;
    std::string finish_reason;
};

struct OpenRouterResponse {
    std::string id;
    std::vector<Choice> choices;
    std::string model;
    std::int64_t created = 0;
};

constexpr auto json_fields(core::RecordTag<Choice>) {
    return core::json_table("Choice", core::RecordForm{.name_fields = true},
                            core::json_field("message", &Choice::message), core::json_field("index", &Choice::index),
                            core::json_field("finish_reason", &Choice::finish_reason));
}

constexpr auto json_fields(core::RecordTag<OpenRouterResponse>) {
    return core::json_table("OpenRouterResponse", core::RecordForm{.name_fields = true},
                            core::json_field("id", &OpenRouterResponse::id),
                            core::json_field("choices", &OpenRouterResponse::choices),
                            core::json_field("model", &OpenRouterResponse::model),
                            core::json_field("created", &OpenRouterResponse::created));
}

std::unexpected<std::string> failed(std::string_view prefix, std::string cause, std::string_view key) {
    return core::fail(std::string(prefix) + core::cut_secret(std::move(cause), key));
}

// The answer to a reply whose status is outside 200 to 299; `body` is its text, or empty when it
// could not be read. The body of a 401, 429 or 500 is not shown.
std::unexpected<std::string> status_error(int status, std::string body, std::string_view key) {
    switch (status) {
        case 401: return core::fail(std::string(kInvalidKey));
        case 429: return core::fail(std::string(kRateLimited));
        case 500: return core::fail(std::string(kServerError));
        default: return failed(kApiError, std::move(body), key);
    }
}

net::Request chat_request(const ChatRequest& request, const OpenRouterChatSettings& settings) {
    net::Request out;
    out.method = net::Method::post;
    out.url = settings.base_url + std::string(kChatCompletionsPath);
    out.headers = {
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + request.api_key},
        {"HTTP-Referer", std::string(kChatReferer)},
        {"X-Title", std::string(kChatTitle)},
    };
    out.body = chat_request_body(request);
    // No time-out: a model may take minutes. Redirects are not followed, so the key goes nowhere
    // but the configured address; the size cap is what bounds the exchange.
    out.max_body_bytes = settings.max_body_bytes;
    return out;
}

}  // namespace

core::Result<ChatRequest> ChatRequest::from_json(const core::Json& json) {
    return core::read_record<ChatRequest>(json);
}

std::string chat_request_body(const ChatRequest& request) {
    core::Json messages = core::Json::array();
    messages.push_back(core::write_record(ChatMessage{"system", std::string(kSchoolSafetyPrompt)}));
    for (const ChatMessage& message : request.messages) messages.push_back(core::write_record(message));
    core::Json body = core::Json::object();
    body["model"] = request.model;
    body["messages"] = std::move(messages);
    body["temperature"] = 0.7;
    body["max_tokens"] = 1000;
    return body.dump();
}

core::Result<core::Json> chat(const ChatRequest& request) {
    const OpenRouterChatSettings settings = OpenRouterChatSettings::from_environment();
    const std::string_view key = request.api_key;
    net::HttpResult<net::Response> sent = net::send(chat_request(request, settings));
    if (!sent) {
        net::Failure& failure = sent.error();
        // Before a reply head: the request never got an answer.
        if (failure.kind != net::FailureKind::body) return failed(kRequestFailed, std::move(failure.cause), key);
        // The head came, then the body broke off or outgrew the cap.
        if (failure.status < 200 || failure.status > 299) return status_error(failure.status, std::string(), key);
        return failed(kParseFailed, std::move(failure.cause), key);
    }
    if (!sent->success()) return status_error(sent->status(), net::body_text(*sent), key);
    core::Result<core::Json> json = core::parse_json(sent->body);
    if (!json) return failed(kParseFailed, std::move(json.error()), key);
    core::Result<OpenRouterResponse> reply = core::read_record<OpenRouterResponse>(*json);
    if (!reply) return failed(kParseFailed, std::move(reply.error()), key);
    return core::write_record(*reply);
}

}  // namespace handlers::openai
