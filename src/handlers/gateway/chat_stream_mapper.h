// Turns the parsed events of a provider's streamed reply into the chat chunks our pages read
// ("chat.completion.chunk", see chat_format.h), one mapper per stream. Pure apart from the count
// of Gemini function calls, which carries across the events of one stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "handlers/gateway/provider_catalogue.h"

namespace handlers::gateway {

// What one provider event gives: chunks to send in order, or the message of a provider error
// that ends the stream (then there are no chunks).
struct StreamChunks {
    std::vector<core::Json> chunks;
    std::optional<std::string> error;
};

// The message of a provider error object: its "error"."message" when text, else this text.
inline constexpr std::string_view kProviderErrorFallback = "The provider returned an error.";

class ChatStreamMapper {
public:
    // `model` is the resolved model id, written into every chunk the mapper builds.
    ChatStreamMapper(ProviderKind kind, std::string model);

    // openai: the event itself is the one chunk, unchanged; an event with an "error" member is
    // a provider error.
    //
    // anthropic, by the event's "type": "message_start" gives the role delta with usage
    // {"prompt_tokens", "completion_tokens": 0}; "content_block_start" of a "tool_use" block a
    // starting tool call; "content_block_delta" a text delta ("text_delta") or the continued
    // arguments of a tool call ("input_json_delta"); "message_delta" always one chunk with the
    // empty delta, the finish reason ("max_tokens" is "length", "tool_use" is "tool_calls", any
    // other text "stop") and usage {"completion_tokens"} when given; "error" a provider error;
    // everything else nothing.
    //
    // gemini: an "error" member is a provider error. Otherwise, for each part of the first
    // candidate, a text delta for a text and a starting tool call for a function call; function
    // calls are numbered by their position among the stream's function calls (index N, id
    // "call_N"), so calls from different events never merge. Last, when the candidate has a
    // "finishReason" ("MAX_TOKENS" is "length", else "stop") or the event has "usageMetadata",
    // one chunk with the empty delta carrying them.
    StreamChunks map(const core::Json& event);
    // The same, taking the event over: an OpenAI-compatible event becomes its chunk without a copy.
    StreamChunks map(core::Json&& event);

private:
    StreamChunks map_anthropic(const core::Json& event) const;
    StreamChunks map_gemini(const core::Json& event);

    ProviderKind kind_;
    std::string model_;
    std::size_t gemini_calls_ = 0;
};

}  // namespace handlers::gateway
