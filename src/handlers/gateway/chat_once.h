// One chat request sent through the gateway without streaming, answered as one OpenAI-shaped
// "chat.completion" object whatever the provider: an OpenAI-compatible reply unchanged, an
// Anthropic or Gemini reply rebuilt (chat_reply.h). Nothing is kept between calls; the only
// lasting effect is the key's last failure, recorded on a failed reply and cleared on a
// successful one (even when its body then proves unreadable).
//
//   gateway_chat_once (input: GatewayChatInput) -> the reply | the errors of resolve_chat_target,
//       the PDF refusal, "Invalid model id.", "Could not reach the provider: <cause>",
//       map_provider_error of a failed reply (after at most one resend without "temperature",
//       "top_p" and "top_k" when a 400 names one of them), "Unreadable reply: <cause>"
#pragma once

#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "handlers/gateway/chat_input.h"
#include "platform/shell.h"

namespace handlers::gateway {

core::Result<core::Json> gateway_chat_once(const GatewayChatInput& input, platform::AppHandle app);

// A Gemini reply asked for with "alt=sse" comes as server-sent events: their "data:" objects
// merged into one reply (the parts of the first candidate joined in order, the last usage kept).
// None when the body holds no event or an event whose data is not a JSON object.
std::optional<core::Json> gemini_events_reply(std::string_view body);

}  // namespace handlers::gateway
