// The request translations to the three wire kinds, compared with their expected bodies as text,
// so the order of every key is checked as well as its value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/gateway/chat_translation.h"

namespace {

namespace gw = handlers::gateway;
using gw::ProviderKind;

// Request and expected body are both JSON text; the body has to match the dumped result byte for
// byte, so it is written without spaces and in the order the translation builds it.
struct Case {
    const char* name;
    ProviderKind kind;
    // Makes a difference within one wire kind: "groq" and "openrouter" are both of the openai kind
    // but get different bodies from the same request.
    const char* provider_id;
    // Overrides what the request says about streaming: kCachedTexts asks for false, and with true
    // here the body says true.
    bool stream;
    std::string request;
    std::string body;
};

// A failed ASSERT returns from this function only, so a request that does not parse fails its own
// case while the loop in the test goes on with the next.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const core::Result<core::Json> request = core::parse_json(c.request);
    ASSERT_TRUE(request) << c.request;
    // Text comparison also tells 1 from 1.0: a temperature of 1 is expected as 1.0 in the
    // Anthropic and Gemini bodies, while a max_tokens of 1000 stays an integer.
    EXPECT_EQ(gw::translate_chat_request(c.kind, c.provider_id, "m-1", *request, c.stream).dump(), c.body);
}

// Shared by two cases that differ in the provider id alone. "groq" gets the parts joined as
// "a\nb", loses cache_control and reasoning, and gains stream_options; "openrouter" keeps the
// message and the reasoning as they are and gets no stream_options.
const std::string kCachedTexts =
    R"({"model":"x","messages":[{"role":"user","cache_control":{"type":"ephemeral"},"content":[{"type":"text","text":"a"},)"
    R"({"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}],"reasoning":{"effort":"low"},"stream":false})";

// A request that is no object comes back unchanged, without a model or a stream member.
TEST(ChatTranslation, BuildsOpenAiCompatibleBodies) {
    // The model and the stream flag are replaced where they stand if the request has them and
    // appended otherwise, which is why "model" comes first in some bodies and near the end in
    // others. A content array becomes a string only when its parts are all typed as text: a
    // picture or a part without a type keeps the array, though cache_control still goes, and an
    // empty array becomes "". Here a max_tokens of 10.5 passes through, unlike in the other two
    // kinds.
    const Case cases[] = {
        {"text parts collapse, provider keys go", ProviderKind::openai, "groq", true, kCachedTexts,
         R"({"model":"m-1","messages":[{"role":"user","content":"a\nb"}],"stream":true,"stream_options":{"include_usage":true}})"},
        {"openrouter keeps everything", ProviderKind::openai, "openrouter", true, kCachedTexts,
         R"({"model":"m-1","messages":[{"role":"user","cache_control":{"type":"ephemeral"},"content":[{"type":"text","text":"a"},)"
         R"({"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}],"reasoning":{"effort":"low"},"stream":true})"},
        {"a picture keeps the array", ProviderKind::openai, "openai", false,
         R"({"messages":[{"role":"user","content":[{"type":"text","text":"t","cache_control":1},)"
         R"({"type":"image_url","image_url":{"url":"https://p/x.png"}},"loose"]},"loose",{"role":"user","content":[]}],)"
         R"("max_tokens":10.5,"transforms":[],"route":"r","provider":{},"plugins":[],"usage":{},"top_p":0.5})",
         R"({"messages":[{"role":"user","content":[{"type":"text","text":"t"},{"type":"image_url","image_url":{"url":"https://p/x.png"}},"loose"]},)"
         R"("loose",{"role":"user","content":""}],"max_tokens":10.5,"top_p":0.5,"model":"m-1","stream":false})"},
        {"a part without a type is no text", ProviderKind::openai, "xai", false,
         R"({"messages":[{"role":"user","content":[{"text":"t"}]},{"role":"assistant","content":null}]})",
         R"({"messages":[{"role":"user","content":[{"text":"t"}]},{"role":"assistant","content":null}],"model":"m-1","stream":false})"},
        {"no object, no change", ProviderKind::openai, "groq", true, R"([1,2])", R"([1,2])"},
    };
    for (const Case& c : cases) check(c);
}

// System messages leave the list and are joined by a blank line, without the blank ones: "A", "
// \n" and "B" give "A\n\nB". A tool's answer becomes a user message with a tool_result. Messages
// with an unknown role or none are dropped. Blank text is dropped from an assistant message, and
// the whole message with it if nothing else is left, but an empty user text stays.
TEST(ChatTranslation, BuildsAnthropicBodies) {
    // This kind's body always has a max_tokens: -5, 10.5 and the text "1000" all fall back to
    // 4096, while the number 1000 is kept. A call's arguments are parsed from text into an object,
    // {} when absent. A data URL is split into its media type and data, and a web address is
    // passed on as a url source. Tools without a name are left out, and if none remains there is
    // no "tools" member at all.
    const Case cases[] = {
        {"tool round trip", ProviderKind::anthropic, "anthropic", true,
         R"({"messages":[{"role":"system","content":"S"},{"role":"user","content":"U1"},)"
         R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}}]},)"
         R"({"role":"tool","tool_call_id":"c1","content":"42"},{"role":"user","content":"U2"}],"top_p":0.5,"stop":["x"]})",
         R"({"model":"m-1","messages":[{"role":"user","content":[{"type":"text","text":"U1"}]},)"
         R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"f","input":{"x":1}}]},)"
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"42"}]},)"
         R"({"role":"user","content":[{"type":"text","text":"U2"}]}],"stream":true,"max_tokens":4096,"system":"S"})"},
        {"trailing tool answers, blank assistant, empty user text", ProviderKind::anthropic, "anthropic", false,
         R"({"messages":[{"role":"user","content":""},{"role":"assistant","content":"   "},{"content":"no role"},{"role":"critic","content":"x"},)"
         R"({"role":"assistant","content":[{"type":"text","text":" "},{"type":"text","text":"kept"}],"tool_calls":[{"function":{}}]},)"
         R"({"role":"tool","content":[{"type":"text","text":"a"}]}],"max_tokens":1000,"temperature":1})",
         R"({"model":"m-1","messages":[{"role":"user","content":[{"type":"text","text":""}]},)"
         R"({"role":"assistant","content":[{"type":"text","text":"kept"},{"type":"tool_use","id":"","name":"","input":{}}]},)"
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"","content":"a"}]}],"stream":false,"max_tokens":1000,"temperature":1.0})"},
        {"pictures, files, system texts and tools", ProviderKind::anthropic, "anthropic", false,
         R"({"messages":[{"role":"system","content":"A"},{"role":"system","content":" \n"},{"role":"system","content":[{"type":"text","text":"B"}]},)"
         R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
         R"({"type":"image_url","image_url":{"url":"https://p/x.png"}},{"type":"file","file":{}},{"text":"untyped"}]}],)"
         R"("max_tokens":-5,"temperature":0.25,"tools":[{"type":"function","function":{"name":"f"}},{"type":"function","function":{"description":"d"}},)"
         R"({"type":"function"},{"type":"function","function":{"name":"g","description":"G","parameters":{"type":"object","required":[]}}}]})",
         R"({"model":"m-1","messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},)"
         R"({"type":"image","source":{"type":"url","url":"https://p/x.png"}}]}],"stream":false,"max_tokens":4096,"system":"A\n\nB","temperature":0.25,)"
         R"("tools":[{"name":"f","description":"","input_schema":{"type":"object","properties":{}}},)"
         R"({"name":"g","description":"G","input_schema":{"type":"object","required":[]}}]})"},
        {"max_tokens written as text", ProviderKind::anthropic, "anthropic", false, R"({"max_tokens":"1000","tools":[{}]})",
         R"({"model":"m-1","messages":[],"stream":false,"max_tokens":4096})"},
        {"max_tokens with a fraction", ProviderKind::anthropic, "anthropic", false, R"({"messages":{},"max_tokens":10.5})",
         R"({"model":"m-1","messages":[],"stream":false,"max_tokens":4096})"},
    };
    for (const Case& c : cases) check(c);
}

// Neither the model nor the stream flag appears in this body, although the first case has both in
// its request. Tool answers that follow one another share a single user entry, where the Anthropic
// round trip gives the answer a message of its own.
TEST(ChatTranslation, BuildsGeminiBodies) {
    // A tool answer is matched by name, not id: "c1" is looked up among the earlier calls and
    // gives "lookup", the unknown "c9" stands for itself, and a missing id gives "". Its response
    // has to be an object, so {"ok":true} goes in as it is while "plain" and "[1]" are wrapped as
    // {"result":...}. A picture with a web address is dropped. An unusable max_tokens is left out
    // without a default, and generationConfig appears only when it has something to hold.
    const Case cases[] = {
        {"tool round trip", ProviderKind::gemini, "gemini", true,
         R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"","tool_calls":[{"id":"c1","function":{"name":"lookup"}}]},)"
         R"({"role":"tool","tool_call_id":"c1","content":"{\"ok\":true}"},{"role":"tool","tool_call_id":"c9","content":"plain"},)"
         R"({"role":"tool","content":"[1]"}],"model":"x","stream":true})",
         R"({"contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"functionCall":{"name":"lookup","args":{}}}]},)"
         R"({"role":"user","parts":[{"functionResponse":{"name":"lookup","response":{"ok":true}}},)"
         R"({"functionResponse":{"name":"c9","response":{"result":"plain"}}},{"functionResponse":{"name":"","response":{"result":"[1]"}}}]}]})"},
        {"pictures, settings, system texts and tools", ProviderKind::gemini, "gemini", false,
         R"({"messages":[{"role":"system","content":"A"},{"role":"system","content":"B"},{"role":"user","content":[{"type":"text","text":"see"},)"
         R"({"type":"image_url","image_url":{"url":"https://p/x.png"}},{"type":"image_url","image_url":{"url":"data:image/webp;base64,UklG"}}]},)"
         R"({"role":"assistant","content":[{"type":"text","text":"\t"},{"type":"text","text":"ok"}]}],)"
         R"("temperature":1,"max_tokens":1000,"tools":[{"function":{"name":"f","description":"d"}},{"function":{}}]})",
         R"({"contents":[{"role":"user","parts":[{"text":"see"},{"inline_data":{"mime_type":"image/webp","data":"UklG"}}]},)"
         R"({"role":"model","parts":[{"text":"ok"}]}],"systemInstruction":{"parts":[{"text":"A\n\nB"}]},)"
         R"("generationConfig":{"maxOutputTokens":1000,"temperature":1.0},)"
         R"("tools":[{"functionDeclarations":[{"name":"f","description":"d","parameters":{"type":"object","properties":{}}}]}]})"},
        {"only contents", ProviderKind::gemini, "gemini", false, R"({"messages":[{"role":"user","content":null}],"max_tokens":"1000","tools":[]})",
         R"({"contents":[{"role":"user","parts":[]}]})"},
        {"temperature alone", ProviderKind::gemini, "gemini", false, R"({"temperature":0.5,"max_tokens":10.5})",
         R"({"contents":[],"generationConfig":{"temperature":0.5}})"},
    };
    // SCOPED_TRACE in `check` puts the case's name into a failure, which is the one way to tell
    // which row of the table it came from.
    for (const Case& c : cases) check(c);
}

}  // namespace
