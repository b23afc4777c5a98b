// The one chat dialect our pages speak to every provider (the OpenAI chat-completions shape), and
// the small readers of it that the request translations and the stream share. None of these
// fails: a value of an unexpected shape gives the empty text, no result or the empty object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace handlers::gateway {

// A "chat.completion.chunk" object, keys in this order: "id" ("gateway"), "object"
// ("chat.completion.chunk"), "model", "choices" ([{"index": 0, "delta", "finish_reason"}]), then
// "usage" only when given (a given null is written as null). The delta is written unchanged; no
// finish reason is written as null.
core::Json make_chat_chunk(std::string_view model, const core::Json& delta, std::optional<std::string_view> finish_reason,
                           const core::Json* usage);

// The plain text of a message content: a string as it is; of an array, the string "text" members
// of its object elements (whatever their "type") joined by "\n"; anything else the empty text.
std::string content_text(const core::Json& content);

struct DataUrl {
    std::string media_type;
    std::string data;
};

// Splits "data:<header>,<data>": the media type is the header up to its first ";", the data all
// after the first comma, neither decoded nor checked. None without the "data:" prefix
// (case-sensitive) or without a comma.
std::optional<DataUrl> parse_data_url(std::string_view url);

// Tool-call arguments as an object: a string holding the JSON text of an object gives that object,
// an object gives a copy, everything else (absent, null, other JSON, no JSON) gives {}.
core::Json tool_arguments_object(const core::Json* arguments);

// Whether the text is empty or only white space.
bool is_blank(std::string_view text);

// The member `key` of `value`, or null when `value` is no object or has no such member.
const core::Json& json_member(const core::Json& value, std::string_view key);

// Whether `value` is an object with the member `key` (a member given as null counts).
bool has_json_member(const core::Json& value, std::string_view key);

}  // namespace handlers::gateway
