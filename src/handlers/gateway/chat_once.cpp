// The one-shot chat: resolve, translate, send, resend once without sampling keys, read the reply.
#include "handlers/gateway/chat_once.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "db/store.h"
#include "handlers/gateway/chat_reply.h"
#include "handlers/gateway/chat_stream.h"
#include "handlers/gateway/chat_translation.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/provider_http.h"
#include "net/http_types.h"

namespace handlers::gateway {
namespace {

constexpr std::string_view kUnreadable = "Unreadable reply: ";

// Walks candidates[0].content.parts and gives null at the first step that is missing or of another
// type. The pointer leads into `reply` itself, so the caller appends in place and must look it up
// again once "candidates" has been replaced.
core::Json* first_candidate_parts(core::Json& reply) {
    const auto candidates = reply.find("candidates");
    if (candidates == reply.end() || !candidates->is_array() || candidates->empty()) return nullptr;
    core::Json& first = candidates->at(0);
    if (!first.is_object()) return nullptr;
    const auto content = first.find("content");
    if (content == first.end() || !content->is_object()) return nullptr;
    const auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array()) return nullptr;
    return &*parts;
}

// Whether the body is a provider's usual JSON reply, or for Gemini its event form.
core::Result<core::Json> read_reply(ProviderKind kind, std::string_view body, std::string_view key) {
    // The body is tried as one JSON text whatever the kind; only a Gemini body that fails this is
    // read as events. When both readings fail, the message carries the error of this first one.
    core::Result<core::Json> parsed = core::parse_json(body);
    if (parsed) return parsed;
    if (kind == ProviderKind::gemini) {
        if (std::optional<core::Json> merged = gemini_events_reply(body)) return std::move(*merged);
    }
    // The cause goes through cut_secret with the key before it joins the message, because the
    // message is shown to the page.
    return core::fail(std::string(kUnreadable) + core::cut_secret(parsed.error(), key));
}

}  // namespace

std::optional<core::Json> gemini_events_reply(std::string_view body) {
    net::EventSplitter splitter = chat_event_splitter();
    std::vector<std::string> events = splitter.feed(body);
    // A body that went over the splitter's cap cannot be merged whole, so the answer is none, not
    // a shortened reply.
    if (splitter.over_cap()) return std::nullopt;
    // The reply is whole: what follows the last separator is the last event.
    if (!splitter.tail().empty()) events.emplace_back(splitter.tail());
    std::optional<core::Json> reply;
    for (const std::string& event : events) {
        for (const std::string_view data : chat_event_data(event)) {
            core::Result<core::Json> parsed = core::parse_json(data);
            // One bad data text drops the whole merge, including the events already joined, so a
            // caller does not take part of a reply for all of it.
            if (!parsed || !parsed->is_object()) return std::nullopt;
            if (!reply) {
                // The first object becomes the base of the merge: its members other than
                // "candidates" and "usageMetadata" are the ones that stay, and those of later
                // events are dropped.
                reply = std::move(*parsed);
                continue;
            }
            // Looked up anew for each object, since an earlier round may have put another
            // "candidates" array into the reply.
            core::Json* parts = first_candidate_parts(*reply);
            if (core::Json* more = first_candidate_parts(*parsed); parts != nullptr && more != nullptr) {
                // Parts [a] in the base and [b, c] in this event give [a, b, c]. If only this
                // event has parts, its whole "candidates" array is taken over instead; if it has
                // none, the base keeps what it holds.
                for (core::Json& part : *more) parts->push_back(std::move(part));
            } else if (parts == nullptr && more != nullptr) {
                (*reply)["candidates"] = std::move((*parsed)["candidates"]);
            }
            // Replaces the earlier usage and does not add to it: counts of 3 and then 7 leave 7.
            if (const auto usage = parsed->find("usageMetadata"); usage != parsed->end()) {
                (*reply)["usageMetadata"] = std::move(*usage);
            }
        }
    }
    return reply;
}

core::Result<core::Json> gateway_chat_once(const GatewayChatInput& input, platform::AppHandle app) {
    const std::string account = current_byok_account_key(app);
    // Only the lookup runs inside the connection callback; the slow exchange with the provider
    // comes after it has returned.
    core::Result<ChatTarget> target = db::with_connection([&](db::Connection& conn) {
        return resolve_chat_target(conn, account, input.provider_id, input.model);
    });
    if (!target) return core::fail(std::move(target.error()));
    // This reference and `key` point into `target`, so the target must stay in place, with its key
    // not moved out, until the reply has been read.
    const Provider& provider = target->credential.provider;
    const std::string& key = target->credential.key;
    if (std::optional<std::string> refusal = pdf_attachment_refusal(provider.id, input.payload)) {
        return core::fail(std::move(*refusal));
    }
    const GatewaySettings settings = GatewaySettings::from_environment();
    core::Result<std::string> url =
        chat_request_url(provider.kind, target->credential.base_url, target->model, key, false);
    if (!url) return core::fail(std::move(url.error()));

    net::Request request;
    request.method = net::Method::post;
    request.url = std::move(*url);
    request.headers = auth_headers(provider.kind, key, settings);
    request.headers.push_back({"Content-Type", "application/json"});
    request.timeouts = gateway_timeouts(false, settings);

    core::Json payload = input.payload;
    // A placeholder with an empty message: the loop below either puts a real reply here or
    // returns.
    core::Result<ProviderReply> reply = core::fail(std::string());
    for (;;) {
        // Translated again on each pass, because the payload may have lost its sampling keys since
        // the last one. The address, headers and timeouts are the same for both attempts.
        request.body = translate_chat_request(provider.kind, provider.id, target->model, payload, false).dump();
        reply = exchange(request, key, settings);
        // No reply came at all, so this returns without recording a failure against the key.
        if (!reply) return core::fail(std::move(reply.error()));
        if (reply->success()) break;
        std::string message = map_provider_error(reply->status, reply->body, key);
        // A stripped payload holds no sampling key, so this resends at most once.
        if (reply->status == 400 && mentions_sampling_key(message)) {
            if (std::optional<core::Json> stripped = strip_sampling_keys(payload)) {
                payload = std::move(*stripped);
                continue;
            }
        }
        // Reached only by a failure that is not resent: a 400 answered by a resend leaves no
        // record of its own.
        record_provider_failure(account, provider.id, message);
        return core::fail(std::move(message));
    }

    clear_provider_failure(account, provider.id);
    if (!reply->body_readable) {
        return core::fail(std::string(kUnreadable) + "the reply is larger than " +
                          std::to_string(settings.model_list_max_bytes) + " bytes");
    }
    core::Result<core::Json> parsed = read_reply(provider.kind, reply->body, key);
    if (!parsed) return core::fail(std::move(parsed.error()));
    // Moved out here because normalise_chat_reply takes a const reference and would have to copy
    // the whole reply to return it unchanged.
    if (provider.kind == ProviderKind::openai) return std::move(*parsed);
    return normalise_chat_reply(provider.kind, target->model, *parsed);
}

}  // namespace handlers::gateway
