// Turns the chat request our pages send (the OpenAI chat-completions shape) into the request body
// of a provider's wire kind: the OpenAI-compatible body, the Anthropic Messages body or the Gemini
// generateContent body. The body only: the address and the headers are provider_http.h's. A pure
// function of its inputs that does not fail.
#pragma once

#include <string_view>

#include "core/json.h"
#include "handlers/gateway/provider_catalogue.h"

namespace handlers::gateway {

// `provider_id` is the resolved provider's catalogue id, `model` the resolved model id, `stream`
// true for the streamed chat. A missing or non-array "messages" counts as an empty list.
//
// openai: a copy of the request ("model" and "stream" set, in place or last). For "openrouter"
// nothing else changes. For every other provider the keys "transforms", "route", "provider",
// "plugins", "reasoning" and "usage" go, "stream_options" becomes {"include_usage": true} when
// streaming, and every message and content part loses "cache_control"; a content array made only
// of text parts becomes one string, the texts joined by "\n".
//
// anthropic: {"model", "messages", "stream", "max_tokens" (4096 unless a non-negative integer is
// given), "system" (system texts joined by "\n\n", when any), "temperature" (as a floating-point
// number, when a number), "tools" (when any)}. Tool answers travel as one user message of
// "tool_result" blocks before the next user or assistant message.
//
// gemini: {"contents", "systemInstruction" (when any system text), "generationConfig"
// ({"maxOutputTokens", "temperature"}, when either is given), "tools" ([{"functionDeclarations"}],
// when any)}; no model and no stream flag, which travel in the address.
core::Json translate_chat_request(ProviderKind kind, std::string_view provider_id, std::string_view model,
                                  const core::Json& request, bool stream);

}  // namespace handlers::gateway
