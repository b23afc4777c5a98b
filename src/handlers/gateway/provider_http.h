// How the gateway reaches a text provider: the time-outs, the authentication headers of each wire
// kind, the request addresses, the one table that turns a failed reply into a short message for
// the user, the bookkeeping of a key's last failure, and the small request rules the chat paths
// share (the resend without sampling keys, the refusal of PDF attachments, the first text among
// content parts). Nothing here logs: addresses, headers and bodies may hold keys, and every text
// it answers has the key cut out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/gateway/provider_catalogue.h"
#include "net/http_types.h"

namespace handlers::gateway {

// The prefix of every failure to send a request or to receive its reply.
inline constexpr std::string_view kUnreachable = "Could not reach the provider: ";
// A model id that could move the request elsewhere once placed in its address.
inline constexpr std::string_view kInvalidModelId = "Invalid model id.";
inline constexpr std::string_view kPdfRefusal =
    "This provider cannot read PDF attachments. Switch to Duzive AI Cloud for this question,          "
    "or ask about the PDF without attaching it.";

// Connect limit always; the total limit only when asked (model lists). Redirects are never
// followed, so a key is never carried to another address.
net::Timeouts gateway_timeouts(bool with_total, const GatewaySettings& settings);

// openai: "Authorization: Bearer <key>", "HTTP-Referer: <referer setting>", "X-Title: Duzive";
// anthropic: "x-api-key: <key>", "anthropic-version: 2023-06-01"; gemini: none.
net::Headers auth_headers(ProviderKind kind, std::string_view key, const GatewaySettings& settings);

// Refuses ("Invalid model id.") an empty id, or one holding a control character, white space, "?",
// "#", "\" or a "." / ".." segment (also percent-encoded), before it is placed in an address.
core::Result<void> check_model_id(std::string_view model);

// openai: base + "/chat/completions"; anthropic: base + "/messages"; gemini: base + "/models/" +
// model + ":generateContent" (":streamGenerateContent" when streaming) + "?alt=sse&key=" + key.
// Model and key go in as they are, after check_model_id.
core::Result<std::string> chat_request_url(ProviderKind kind, std::string_view base_url, std::string_view model,
                                           std::string_view key, bool streaming);

// base + "/models", with "?key=" + key for gemini.
std::string models_url(ProviderKind kind, std::string_view base_url, std::string_view key);


// The message for a reply whose status is outside 200 to 299, from its status and body (the key
// cut out of the body before anything is taken from it):
//   401, 403: "The provider rejected this key."
//   404 with "model" in the detail: "This provider has no such model (<detail>). Pick another model."
//   404: "Not found at that address (404). Check the base URL."
//   429: "The provider is rate limiting this key."
//   other: "Provider error <status>: <detail>"
// The detail is the body's "error"."message", else its "message", when that is a string; else the
// first 200 characters of the body.
std::string map_provider_error(int status, std::string_view body, std::string_view key);

// The key's last failure, in its stored form (db::chat_key_failure_text), on the account's row of
// the provider; cleared again. A missing row or a failed write is ignored.
void record_provider_failure(std::string_view account, std::string_view provider_id, std::string_view message);
void clear_provider_failure(std::string_view account, std::string_view provider_id);

// Whether the message, lower-cased, names "temperature", "top_p" or "top_k".
bool mentions_sampling_key(std::string_view message);
// A copy of the request object without those three keys; none when it is no object or holds none.
std::optional<core::Json> strip_sampling_keys(const core::Json& request);
// The PDF refusal when a message's content array holds a part of type "file", except for
// "openrouter"; none otherwise.
std::optional<std::string> pdf_attachment_refusal(std::string_view provider_id, const core::Json& request);
// The first element's "text" that is a string.
std::optional<std::string> first_part_text(const core::Json& parts);

// A provider's reply. A failed reply's body longer than the error cap, or a successful one longer
// than the model-list cap, is not kept: `body_readable` is then false and `body` empty.
struct ProviderReply {
    int status = 0;
    std::string body;
    bool body_readable = true;
    bool success() const { return status >= 200 && status <= 299; }
};

// Sends the request and reads its reply within the caps of `settings`. Fails with
// "Could not reach the provider: <cause>" (the key cut out of the cause) when the request cannot
// be sent, no reply comes, or a successful reply's body breaks off.
core::Result<ProviderReply> exchange(const net::Request& request, std::string_view key,
                                     const GatewaySettings& settings);

}  // namespace handlers::gateway
