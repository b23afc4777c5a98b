// Provider addresses, headers, failure messages and the shared request rules.
#include "handlers/gateway/provider_http.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>

#include "core/text.h"
#include "core/unicode_case.h"
#include "db/store.h"
#include "db/tables_routing.h"
#include "net/http_client.h"

namespace handlers::gateway {
namespace {

constexpr std::size_t kDetailCharacters = 200;
constexpr std::array<std::string_view, 3> kSamplingKeys = {"temperature", "top_p", "top_k"};

bool is_dot_segment(std::string_view segment) {
    const std::optional<std::string> decoded = core::percent_decode(segment);
    const std::string text = decoded ? *decoded : std::string(segment);
    return text == "." || text == "..";
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

net::Timeouts gateway_timeouts(bool with_total, const GatewaySettings& settings) {
    net::Timeouts timeouts;
    timeouts.connect = settings.connect_timeout;
    if (with_total) timeouts.total = settings.total_timeout;
    return timeouts;
}

net::Headers auth_headers(ProviderKind kind, std::string_view key, const GatewaySettings& settings) {
    switch (kind) {
        case ProviderKind::openai:
            return {{"Authorization", "Bearer " + std::string(key)},
                    {"HTTP-Referer", settings.referer_url},
                    {"X-Title", "Duzive"}};
        case ProviderKind::anthropic:
            return {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
        case ProviderKind::gemini: return {};
    }
    return {};
}

core::Result<void> check_model_id(std::string_view model) {
    if (model.empty()) return core::fail(std::string(kInvalidModelId));
    for (const char c : model) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::isspace(byte) != 0 || c == '?' || c == '#' || c == '\\') {
            return core::fail(std::string(kInvalidModelId));
        }
    }
    std::size_t start = 0;
    while (start <= model.size()) {
        const std::size_t slash = model.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? model.size() : slash;
        if (is_dot_segment(model.substr(start, end - start))) return core::fail(std::string(kInvalidModelId));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

core::Result<std::string> chat_request_url(ProviderKind kind, std::string_view base_url, std::string_view model,
                                           std::string_view key, bool streaming) {
    if (auto checked = check_model_id(model); !checked) return core::fail(std::move(checked.error()));
    std::string url(base_url);
    switch (kind) {
        case ProviderKind::openai: return url + "/chat/completions";
        case ProviderKind::anthropic: return url + "/messages";
        case ProviderKind::gemini:
            url += "/models/";
            url += model;
            url += streaming ? ":streamGenerateContent" : ":generateContent";
            url += "?alt=sse&key=";
            url += key;
            return url;
    }
    return url;
}

std::string models_url(ProviderKind kind, std::string_view base_url, std::string_view key) {
    std::string url = std::string(base_url) + "/models";
    if (kind == ProviderKind::gemini) url += "?key=" + std::string(key);
    return url;
}

std::string map_provider_error(int status, std::string_view body, std::string_view key) {
    const std::string text = core::cut_secret(core::lossy_utf8(body), key);
    std::optional<std::string> detail;
    if (core::Result<core::Json> parsed = core::parse_json(text); parsed && parsed->is_object()) {
        const core::Json* value = nullptr;
        const auto error = parsed->find("error");
        if (error != parsed->end() && error->is_object() && error->contains("message")) {
            value = &(*error)["message"];
        } else if (const auto message = parsed->find("message"); message != parsed->end()) {
            value = &*message;
        }
        if (value != nullptr && value->is_string()) detail = core::cut_secret(value->get<std::string>(), key);
    }
    if (!detail) detail = std::string(core::first_characters(text, kDetailCharacters));

    switch (status) {
        case 401:
        case 403: return "The provider rejected this key.";
        case 404:
            if (contains(core::ascii_lower(*detail), "model")) {
                return "This provider has no such model (" + *detail + "). Pick another model.";
            }
            return "Not found at that address (404). Check the base URL.";
        case 429: return "The provider is rate limiting this key.";
        default: return "Provider error " + std::to_string(status) + ": " + *detail;
    }
}

void record_provider_failure(std::string_view account, std::string_view provider_id, std::string_view message) {
    (void)db::with_connection(
        [&](db::Connection& conn) { (void)db::record_chat_key_failure(conn, account, provider_id, message); });
}

void clear_provider_failure(std::string_view account, std::string_view provider_id) {
    (void)db::with_connection([&](db::Connection& conn) { (void)db::clear_chat_key_failure(conn, account, provider_id); });
}

bool mentions_sampling_key(std::string_view message) {
    const std::string lower = core::ascii_lower(message);
    for (std::string_view name : kSamplingKeys) {
        if (contains(lower, name)) return true;
    }
    return false;
}

std::optional<core::Json> strip_sampling_keys(const core::Json& request) {
    if (!request.is_object()) return std::nullopt;
    bool held = false;
    core::Json copy = request;
    for (std::string_view name : kSamplingKeys) {
        if (copy.erase(std::string(name)) > 0) held = true;
    }
    if (!held) return std::nullopt;
    return copy;
}

std::optional<std::string> pdf_attachment_refusal(std::string_view provider_id, const core::Json& request) {
    if (provider_id == "openrouter" || !request.is_object()) return std::nullopt;
    const auto messages = request.find("messages");
    if (messages == request.end() || !messages->is_array()) return std::nullopt;
    for (const core::Json& message : *messages) {
        if (!message.is_object()) continue;
        const auto content = message.find("content");
        if (content == message.end() || !content->is_array()) continue;
        for (const core::Json& part : *content) {
            if (part.is_object() && part.contains("type") && part["type"] == "file") return std::string(kPdfRefusal);
        }
    }
    return std::nullopt;
}

std::optional<std::string> first_part_text(const core::Json& parts) {
    if (!parts.is_array()) return std::nullopt;
    for (const core::Json& part : parts) {
        if (!part.is_object()) continue;
        const auto text = part.find("text");
        if (text != part.end() && text->is_string()) return text->get<std::string>();
    }
    return std::nullopt;
}

core::Result<ProviderReply> exchange(const net::Request& request, std::string_view key,
                                     const GatewaySettings& settings) {
    ProviderReply reply;
    bool over_cap = false;
    std::size_t cap = settings.error_body_max_bytes;
    net::StreamCallbacks callbacks;
    callbacks.on_head = [&](const net::ResponseHead& head) {
        reply.status = head.status;
        cap = head.success() ? settings.model_list_max_bytes : settings.error_body_max_bytes;
        return true;
    };
    callbacks.on_data = [&](std::string_view piece) {
        if (reply.body.size() + piece.size() > cap) {
            over_cap = true;
            return false;
        }
        reply.body.append(piece);
        return true;
    };
    net::HttpResult<net::ResponseHead> head = net::stream(request, callbacks);
    if (over_cap) {
        reply.body.clear();
        reply.body_readable = false;
        return reply;
    }
    if (!head) {
        const bool got_head = reply.status != 0;
        if (got_head && !reply.success()) {
            // The failed reply's body broke off: it counts as unreadable, the status still holds.
            reply.body.clear();
            reply.body_readable = false;
            return reply;
        }
        return core::fail(std::string(kUnreachable) + core::cut_secret(head.error().cause, key));
    }
    reply.status = head->status;
    return reply;
}

}  // namespace handlers::gateway
