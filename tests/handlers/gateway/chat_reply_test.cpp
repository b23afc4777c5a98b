// The normalisation of one-shot replies, as a table of replies and the exact texts they give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/gateway/chat_reply.h"

namespace {

namespace gw = handlers::gateway;
using gw::ProviderKind;

// Each row gives a provider kind and a reply to one function, and the dumped result must match to
// the character, order of keys included. OpenAI-compatible replies pass through, while the two
// other kinds are rebuilt into a fixed frame with joined text, numbered tool calls and usage
// counts. The second test covers replies with nothing usable in them, which must still give a
// complete answer. No server or store takes part.
TEST(ChatReply, RebuildsRepliesAsChatCompletions) {
    const struct {
        // The kind alone selects the reading; the reply is not inspected to find out where it came
        // from.
        ProviderKind kind;
        // Usage counts must be whole numbers from zero up: -3 and 2.5 both become 0. Content given
        // as the string "plain" is not read as text, because a list of blocks is expected. For
        // Gemini only the first candidate is used, so "ignored" does not appear.
        std::string reply;
        // finish_reason follows from the content: "tool_calls" as soon as there is one call,
        // otherwise "stop". Arguments are a string holding JSON, "{}" when the call had none. In
        // the row with three calls, f is call_0, g keeps "own" and h is call_2, since a call with
        // its own id still uses up a number.
        std::string completion;
    } cases[] = {
        // An OpenAI-compatible reply comes back as it is, keys, own fields and "error" included.
        {ProviderKind::openai, R"({"zeta":1,"id":"x","error":{"message":"m"},"choices":[]})",
         R"({"zeta":1,"id":"x","error":{"message":"m"},"choices":[]})"},
        // Two texts around a tool call join with nothing between them.
        {ProviderKind::anthropic,
         R"({"content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"tu_1","name":"look","input":{"q":"a b","n":2}},)"
         R"({"type":"text","text":"lo"}],"usage":{"input_tokens":12,"output_tokens":7}})",
         R"({"id":"gateway","object":"chat.completion","model":"m-1","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":"Hello","tool_calls":[{"id":"tu_1","type":"function","function":{"name":"look","arguments":"{\"q\":\"a b\",\"n\":2}"}}]},)"
         R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":12,"completion_tokens":7}})"},
        // No usage, a tool call without id, name or input, a text that is no string.
        {ProviderKind::anthropic, R"({"content":[{"type":"tool_use"},{"type":"text","text":5}]})",
         R"({"id":"gateway","object":"chat.completion","model":"m-1","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":"","tool_calls":[{"id":"","type":"function","function":{"name":"","arguments":"{}"}}]},)"
         R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})"},
        {ProviderKind::anthropic, R"({"content":"plain","usage":{"input_tokens":-3,"output_tokens":2.5}})",
         R"({"id":"gateway","object":"chat.completion","model":"m-1","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":""},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})"},
        // Calls without ids are numbered among the calls only; an own id is kept.
        {ProviderKind::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{"name":"f","args":{"x":1}}},)"
         R"({"functionCall":{"id":"own","name":"g"}},{"functionCall":{"name":"h","args":{}}},{"text":"b"}]}},)"
         R"({"content":{"parts":[{"text":"ignored"}]}}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":9}})",
         R"({"id":"gateway","object":"chat.completion","model":"m-1","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":"ab","tool_calls":[{"id":"call_0","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}},)"
         R"({"id":"own","type":"function","function":{"name":"g","arguments":"{}"}},)"
         R"({"id":"call_2","type":"function","function":{"name":"h","arguments":"{}"}}]},)"
         R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":4,"completion_tokens":9}})"},
        {ProviderKind::gemini, R"({"candidates":[{"content":{"parts":[{"text":"hi"}]},"finishReason":"STOP"}]})",
         R"({"id":"gateway","object":"chat.completion","model":"m-1","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})"},
    };
    for (const auto& c : cases) {
        // "m-1" reaches the completion through the argument, as none of the replies names a model.
        // The parse result is dereferenced unchecked, so each reply in the table must be valid
        // JSON.
        EXPECT_EQ(gw::normalise_chat_reply(c.kind, "m-1", *core::parse_json(c.reply)).dump(), c.completion) << c.reply;
    }
}

// A page that reads choices[0].message.content must find a string there whatever the provider
// sent, so these shapes lead to an empty answer and not to an error.
TEST(ChatReply, GivesAnEmptyStoppedAnswerForRepliesWithoutContent) {
    // The message has no "tool_calls" key at all when there are no calls, not an empty list.
    const std::string empty =
        R"({"id":"gateway","object":"chat.completion","model":"m-1","choices":[{"index":0,"message":{"role":"assistant",)"
        R"("content":""},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})";
    // An object where a list belongs counts as absent, even if it holds a readable text "x". The
    // last two rows have a root that is no object, so members may not be looked up before the type
    // is known.
    const std::pair<ProviderKind, std::string> cases[] = {
        {ProviderKind::gemini, R"({"candidates":[]})"},
        {ProviderKind::gemini, "{}"},
        {ProviderKind::gemini, R"({"candidates":{"content":{"parts":[{"text":"x"}]}}})"},
        {ProviderKind::gemini, R"({"candidates":[{"content":{"parts":{"text":"x"}}}]})"},
        {ProviderKind::gemini, R"({"candidates":[{}]})"},
        {ProviderKind::anthropic, "{}"},
        {ProviderKind::anthropic, R"({"content":{"type":"text","text":"x"}})"},
        {ProviderKind::anthropic, "[1,2]"},
        {ProviderKind::anthropic, "null"},
    };
    for (const auto& [kind, reply] : cases)
        EXPECT_EQ(gw::normalise_chat_reply(kind, "m-1", *core::parse_json(reply)).dump(), empty) << reply;
}

}  // namespace
