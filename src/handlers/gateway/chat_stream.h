// The gateway's streamed chat. The command checks everything that can fail before a byte is sent
// (account, provider, key, model, attachments), registers the request id with a fresh cancel
// token (stream_registry.h), starts the relay on the runtime's blocking side and answers at once;
// the reply reaches every window as events keyed by the page's request id:
//
//   gateway_chat_start (input: GatewayChatInput) -> null
//       | the errors of resolve_chat_target ("Duzive AI Cloud does not run through the gateway;
//         use the managed path.", "Pick a model for this provider first.", ...), the PDF refusal,
//         "Invalid model id."
//
//   "gateway://chunk" {request_id, chunk}    one chat.completion.chunk (chat_format.h)
//   "gateway://done"  {request_id, cancelled}
//   "gateway://error" {request_id, message}  "Could not reach the provider: <cause>", a provider
//       failure as map_provider_error words it, a provider's in-stream error message (or "The
//       provider returned an error."), "The reply stopped: <cause>", "The provider sent an event
//       over 8 MiB."
//
// Every stream ends with exactly one "done" or one "error", after its chunks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "handlers/gateway/chat_input.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/gateway/provider_catalogue.h"
#include "net/event_stream.h"
#include "platform/shell.h"

namespace handlers::gateway {

inline constexpr std::string_view kChunkEvent = "gateway://chunk";
inline constexpr std::string_view kDoneEvent = "gateway://done";
inline constexpr std::string_view kErrorEvent = "gateway://error";
inline constexpr std::string_view kReplyStopped = "The reply stopped: ";
inline constexpr std::string_view kEventTooLarge = "The provider sent an event over 8 MiB.";
// The most reply text kept while it waits for the end of its event.
inline constexpr std::size_t kMaxEventBytes = std::size_t{8} << 20;

// The splitter of a streamed reply: events end at LF LF, or at CR LF CR LF when the reply holds no
// LF LF; the CR and LF that follow an event are dropped; at most kMaxEventBytes wait unsplit.
net::EventSplitter chat_event_splitter();

// The JSON texts an event carries: of each of its lines (trimmed) that begins with "data:", the
// rest (trimmed), in order; an empty rest and "[DONE]" are left out. Event names, ids and
// comments are not data.
std::vector<std::string_view> chat_event_data(std::string_view event);

using StreamEmit = std::function<void(std::string_view event, const core::Json& payload)>;

// Everything one stream needs once it has been checked and started.
struct ChatStreamJob {
    std::string request_id;
    std::string account;
    std::string provider_id;
    ProviderKind kind = ProviderKind::openai;
    std::string model;
    std::string url;  // the streaming address (for gemini it holds the key)
    std::string key;
    core::Json payload;  // the page's request, in the OpenAI shape
    core::CancelToken cancel;
    GatewaySettings settings;
    // Called once as the stream ends: before "done" is emitted, after "error" is.
    std::function<void()> on_end;
};

// Sends the request, resending it once without its sampling keys when a 400 names one, and relays
// the reply's events as chunks, each emitted before the next piece of the reply is read. A cancel
// ends the exchange at once, wherever it is, with "done" and `cancelled` true (no resend, no
// recorded failure). Blocks the calling thread until the stream has ended.
void relay_chat_stream(ChatStreamJob job, const StreamEmit& emit);

core::Result<core::Json> gateway_chat_start(const GatewayChatInput& input, platform::AppHandle app);

}  // namespace handlers::gateway
