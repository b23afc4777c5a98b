// The one-shot reply normalisation of the Anthropic and Gemini replies into "chat.completion".
#include "handlers/gateway/chat_reply.h"

#include <nlohmann/json.hpp>

#include <string>

#include "handlers/gateway/chat_format.h"

namespace handlers::gateway {
namespace {

// Gives empty text for a value of any other type, so callers can append the result without
// checking it first.
std::string text_or_empty(const core::Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

uint64_t token_count(const core::Json& value) { return core::json_as_u64(value).value_or(0); }

// Compact JSON text of the arguments, "{}" when there are none.
std::string arguments_text(const core::Json& value, std::string_view key) {
    // The OpenAI shape carries arguments as text and not as an object, so {"a": 1} becomes the
    // string {"a":1}.
    return has_json_member(value, key) ? json_member(value, key).dump() : std::string("{}");
}

// Builds a finished call for the one-shot reply. It has no "index", unlike the calls of the stream
// mapper, since its place in the array already tells the order.
core::Json tool_call(std::string id, std::string name, std::string arguments) {
    core::Json function = core::Json::object();
    function["name"] = std::move(name);
    function["arguments"] = std::move(arguments);
    core::Json call = core::Json::object();
    call["id"] = std::move(id);
    call["type"] = "function";
    call["function"] = std::move(function);
    return call;
}

// The common form that both provider readers fill and normalise_chat_reply writes out. Its
// defaults are the answer for whatever a reply lacks, so a reader may skip a missing piece without
// further handling.
struct Reply {
    std::string text;
    core::Json tool_calls = core::Json::array();
    uint64_t prompt_tokens = 0;
    uint64_t completion_tokens = 0;
};

// Reads content and usage independently: a content that is not an array gives no text and no
// calls, but the token counts are still taken.
Reply read_anthropic(const core::Json& reply) {
    Reply read;
    const core::Json& content = json_member(reply, "content");
    if (content.is_array()) {
        for (const core::Json& block : content) {
            // Text is taken before the type is checked, so it counts for a block of any type.
            // Blocks "Hi ", a tool_use without text and "there" give the text "Hi there" and one
            // call.
            read.text += text_or_empty(json_member(block, "text"));
            if (json_member(block, "type") != "tool_use") continue;
            read.tool_calls.push_back(tool_call(text_or_empty(json_member(block, "id")),
                                                text_or_empty(json_member(block, "name")), arguments_text(block, "input")));
        }
    }
    const core::Json& usage = json_member(reply, "usage");
    read.prompt_tokens = token_count(json_member(usage, "input_tokens"));
    read.completion_tokens = token_count(json_member(usage, "output_tokens"));
    return read;
}

// Only the first candidate is read; further ones are ignored. Usage is read even when there is no
// candidate.
Reply read_gemini(const core::Json& reply) {
    Reply read;
    const core::Json& candidates = json_member(reply, "candidates");
    if (candidates.is_array() && !candidates.empty()) {
        const core::Json& parts = json_member(json_member(candidates.front(), "content"), "parts");
        if (parts.is_array()) {
            // Counts function calls, not parts, and a call with its own id also takes a number.
            // Parts of text, a call without id, a call "x" and a call without id give the ids
            // call_0, x and call_2.
            std::size_t position = 0;
            for (const core::Json& part : parts) {
                // Text and a call in the same part are both kept, which is why the text is read
                // before the check that skips parts without a call.
                read.text += text_or_empty(json_member(part, "text"));
                if (!has_json_member(part, "functionCall")) continue;
                const core::Json& call = json_member(part, "functionCall");
                const core::Json& id = json_member(call, "id");
                read.tool_calls.push_back(
                    tool_call(id.is_string() ? id.get<std::string>() : "call_" + std::to_string(position),
                              text_or_empty(json_member(call, "name")), arguments_text(call, "args")));
                ++position;
            }
        }
    }
    const core::Json& usage = json_member(reply, "usageMetadata");
    read.prompt_tokens = token_count(json_member(usage, "promptTokenCount"));
    read.completion_tokens = token_count(json_member(usage, "candidatesTokenCount"));
    return read;
}

}  // namespace

core::Json normalise_chat_reply(ProviderKind kind, std::string_view model, const core::Json& reply) {
    if (kind == ProviderKind::openai) return reply;
    Reply read = kind == ProviderKind::anthropic ? read_anthropic(reply) : read_gemini(reply);
    // Taken before the calls are moved into the message, because the finish reason further down
    // still needs the answer.
    const bool calls_tools = !read.tool_calls.empty();

    core::Json message = core::Json::object();
    message["role"] = "assistant";
    message["content"] = std::move(read.text);
    // Left out when there are no calls, so a page can test for the member itself and does not meet
    // an empty array.
    if (calls_tools) message["tool_calls"] = std::move(read.tool_calls);
    core::Json choice = core::Json::object();
    choice["index"] = 0;
    choice["message"] = std::move(message);
    // Derived from the calls alone; the provider's own stop reason is not read here.
    choice["finish_reason"] = calls_tools ? "tool_calls" : "stop";
    core::Json usage = core::Json::object();
    usage["prompt_tokens"] = read.prompt_tokens;
    usage["completion_tokens"] = read.completion_tokens;

    core::Json completion = core::Json::object();
    completion["id"] = "gateway";
    completion["object"] = "chat.completion";
    completion["model"] = std::string(model);
    completion["choices"] = core::Json::array({std::move(choice)});
    completion["usage"] = std::move(usage);
    return completion;
}

}  // namespace handlers::gateway
