// Turns a provider's one-shot chat reply into the one reply shape our pages read: the OpenAI
// "chat.completion" object. A pure function that does not fail: a reply of an unexpected shape
// gives empty content, no tool calls and zero token counts.
#pragma once

#include <string_view>

#include "core/json.h"
#include "handlers/gateway/provider_catalogue.h"

namespace handlers::gateway {

// openai: the reply itself, unchanged (an "error" member included).
//
// anthropic and gemini: {"id": "gateway", "object": "chat.completion", "model", "choices":
// [{"index": 0, "message": {"role": "assistant", "content", "tool_calls" (only when any)},
// "finish_reason": "tool_calls" when there is a tool call, else "stop"}], "usage":
// {"prompt_tokens", "completion_tokens"}}. The content is the string "text" members of the
// reply's parts joined with nothing between them; every tool call is {"id", "type": "function",
// "function": {"name", "arguments": compact JSON text, "{}" when absent}}. A Gemini call without
// an id of its own is "call_" and its position among the reply's function calls, from 0. A token
// count that is not a non-negative integer is 0.
core::Json normalise_chat_reply(ProviderKind kind, std::string_view model, const core::Json& reply);

}  // namespace handlers::gateway
