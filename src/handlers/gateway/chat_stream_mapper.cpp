// The chunk mappers of the three wire kinds for streamed replies.
#include "handlers/gateway/chat_stream_mapper.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "handlers/gateway/chat_format.h"

namespace handlers::gateway {
namespace {

// The member as the JSON value it is, or the empty text when missing.
core::Json member_or_empty_text(const core::Json& value, std::string_view key) {
    return has_json_member(value, key) ? json_member(value, key) : core::Json("");
}

int64_t integer_or_zero(const core::Json& value) { return core::json_as_i64(value).value_or(0); }

// Returns no chunks and a set message, which the relay takes as the end of the stream. A message
// that is missing or not a string, as in {"error": "busy"}, gives the fallback text.
StreamChunks provider_error(const core::Json& event) {
    const core::Json& message = json_member(json_member(event, "error"), "message");
    return StreamChunks{{}, message.is_string() ? message.get<std::string>() : std::string(kProviderErrorFallback)};
}

core::Json tool_call_delta(core::Json call) {
    core::Json delta = core::Json::object();
    delta["tool_calls"] = core::Json::array({std::move(call)});
    return delta;
}

// The opening piece of a call, the one that carries its id and name. Anthropic calls open with
// empty arguments that later deltas fill; Gemini calls bring all their arguments here.
core::Json starting_tool_call(int64_t index, core::Json id, core::Json name, core::Json arguments) {
    core::Json function = core::Json::object();
    function["name"] = std::move(name);
    function["arguments"] = std::move(arguments);
    core::Json call = core::Json::object();
    call["index"] = index;
    call["id"] = std::move(id);
    call["type"] = "function";
    call["function"] = std::move(function);
    return tool_call_delta(std::move(call));
}

core::Json text_delta(core::Json text) {
    core::Json delta = core::Json::object();
    delta["content"] = std::move(text);
    return delta;
}

}  // namespace

// map_gemini keeps a running count of calls in the mapper, so one mapper must serve a whole stream
// and must not be shared between streams.
ChatStreamMapper::ChatStreamMapper(ProviderKind kind, std::string model) : kind_(kind), model_(std::move(model)) {}

StreamChunks ChatStreamMapper::map(const core::Json& event) {
    switch (kind_) {
        case ProviderKind::anthropic: return map_anthropic(event);
        case ProviderKind::gemini: return map_gemini(event);
        case ProviderKind::openai: break;
    }
    // Reached for openai only: its events already have the chunk shape, so they pass through
    // unchanged unless they carry an error.
    if (has_json_member(event, "error")) return provider_error(event);
    StreamChunks mapped;
    mapped.chunks.push_back(event);
    return mapped;
}

// Spares the copy of an OpenAI chunk, the one case where the event itself is the result. The
// others only read the event and go to the overload above, and the error check has to come before
// the move.
StreamChunks ChatStreamMapper::map(core::Json&& event) {
    if (kind_ != ProviderKind::openai || has_json_member(event, "error")) return map(std::as_const(event));
    StreamChunks mapped;
    mapped.chunks.push_back(std::move(event));
    return mapped;
}

// Const because it needs no memory between events: the provider's own index ties the pieces of a
// call together.
StreamChunks ChatStreamMapper::map_anthropic(const core::Json& event) const {
    StreamChunks mapped;
    const core::Json& type = json_member(event, "type");
    if (!type.is_string()) return mapped;
    const std::string& name = type.get_ref<const std::string&>();
    // This is the number of the content block, not of the tool call. If text is block 0 and a tool
    // call block 1, that first call goes out with index 1, and its argument pieces carry 1 as
    // well.
    const int64_t index = integer_or_zero(json_member(event, "index"));

    if (name == "message_start") {
        core::Json delta = core::Json::object();
        delta["role"] = "assistant";
        core::Json usage = core::Json::object();
        // The input count comes with the start and the output count with message_delta, so the
        // usage is spread over two chunks; the 0 below stands until the later one.
        usage["prompt_tokens"] = integer_or_zero(json_member(json_member(json_member(event, "message"), "usage"), "input_tokens"));
        usage["completion_tokens"] = 0;
        mapped.chunks.push_back(make_chat_chunk(model_, delta, std::nullopt, &usage));
    } else if (name == "content_block_start") {
        const core::Json& block = json_member(event, "content_block");
        // The start of another kind of block gives no chunk; a text block's words follow in its
        // deltas.
        if (json_member(block, "type") == "tool_use") {
            mapped.chunks.push_back(make_chat_chunk(
                model_,
                starting_tool_call(index, member_or_empty_text(block, "id"), member_or_empty_text(block, "name"), ""),
                std::nullopt, nullptr));
        }
    } else if (name == "content_block_delta") {
        const core::Json& delta = json_member(event, "delta");
        const core::Json& delta_type = json_member(delta, "type");
        if (delta_type == "text_delta") {
            mapped.chunks.push_back(
                make_chat_chunk(model_, text_delta(member_or_empty_text(delta, "text")), std::nullopt, nullptr));
        } else if (delta_type == "input_json_delta") {
            // Pieces are passed on unparsed, since one alone need not be valid JSON: {"a": and
            // then 1} join to {"a":1}. They hold no id or name and belong to the opening piece
            // with the same index.
            core::Json function = core::Json::object();
            function["arguments"] = member_or_empty_text(delta, "partial_json");
            core::Json call = core::Json::object();
            call["index"] = index;
            call["function"] = std::move(function);
            mapped.chunks.push_back(make_chat_chunk(model_, tool_call_delta(std::move(call)), std::nullopt, nullptr));
        }
    } else if (name == "message_delta") {
        // The two named reasons become "length" and "tool_calls", and another string such as
        // "end_turn" becomes "stop". A missing or null reason leaves the finish reason unset.
        const core::Json& stop_reason = json_member(json_member(event, "delta"), "stop_reason");
        std::optional<std::string_view> finish_reason;
        if (stop_reason == "max_tokens") {
            finish_reason = "length";
        } else if (stop_reason == "tool_use") {
            finish_reason = "tool_calls";
        } else if (stop_reason.is_string()) {
            finish_reason = "stop";
        }
        // Kept optional so that a reported 0 still sends usage while a missing count sends none.
        // The chunk leaves out prompt_tokens, which the chunk of message_start gave.
        const std::optional<int64_t> output_tokens = core::json_as_i64(json_member(json_member(event, "usage"), "output_tokens"));
        core::Json usage = core::Json::object();
        if (output_tokens) usage["completion_tokens"] = *output_tokens;
        mapped.chunks.push_back(
            make_chat_chunk(model_, core::Json::object(), finish_reason, output_tokens ? &usage : nullptr));
    } else if (name == "error") {
        return provider_error(event);
    }
    // Events with no branch above, such as "ping" or "message_stop", end here without chunks or an
    // error, and the relay simply goes on.
    return mapped;
}

StreamChunks ChatStreamMapper::map_gemini(const core::Json& event) {
    if (has_json_member(event, "error")) return provider_error(event);
    StreamChunks mapped;
    const core::Json& candidates = json_member(event, "candidates");
    // Without a first candidate the lookups below read from a value that is no object: null.
    const core::Json& candidate = candidates.is_array() && !candidates.empty() ? candidates.front() : candidates;
    const core::Json& parts = json_member(json_member(candidate, "content"), "parts");
    if (parts.is_array()) {
        for (const core::Json& part : parts) {
            const core::Json& text = json_member(part, "text");
            // A part with both text and a call gives two chunks, the text first.
            if (text.is_string())
                mapped.chunks.push_back(make_chat_chunk(model_, text_delta(text), std::nullopt, nullptr));
            if (!has_json_member(part, "functionCall")) continue;
            const core::Json& call = json_member(part, "functionCall");
            // The count runs on across events: two calls in one event and one in the next become
            // call_0, call_1 and call_2. Starting again for each event would make a page join the
            // arguments of different calls.
            const auto position = static_cast<int64_t>(gemini_calls_++);
            // The arguments come whole, so they are written once as compact text and no later
            // piece follows for this call.
            const core::Json arguments =
                has_json_member(call, "args") ? core::Json(json_member(call, "args").dump()) : core::Json("{}");
            mapped.chunks.push_back(make_chat_chunk(model_,
                                                    starting_tool_call(position, "call_" + std::to_string(position),
                                                                       member_or_empty_text(call, "name"), arguments),
                                                    std::nullopt, nullptr));
        }
    }

    const core::Json& reason = json_member(candidate, "finishReason");
    std::optional<std::string_view> finish_reason;
    // "MAX_TOKENS" becomes "length" and another string, such as "STOP", becomes "stop"; an event
    // without a reason leaves it unset.
    if (reason.is_string()) finish_reason = reason == "MAX_TOKENS" ? "length" : "stop";
    const bool has_usage = has_json_member(event, "usageMetadata");
    core::Json usage = core::Json::object();
    if (has_usage) {
        const core::Json& metadata = json_member(event, "usageMetadata");
        usage["prompt_tokens"] = integer_or_zero(json_member(metadata, "promptTokenCount"));
        usage["completion_tokens"] = integer_or_zero(json_member(metadata, "candidatesTokenCount"));
    }
    // Comes after the chunks of the parts, so the finish reason follows the last text of its
    // event. An event with usage but no reason still gives a chunk, with an empty delta, and one
    // with neither gives none here.
    if (finish_reason || has_usage) {
        mapped.chunks.push_back(
            make_chat_chunk(model_, core::Json::object(), finish_reason, has_usage ? &usage : nullptr));
    }
    return mapped;
}

}  // namespace handlers::gateway
