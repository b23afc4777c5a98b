// The chat chunk and the readers of contents, data URLs and tool-call arguments, as tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/gateway/chat_format.h"

namespace {

namespace gw = handlers::gateway;
using core::Json;

// Inputs are written as JSON text and results compared as dumped text, which checks key order
// along with the values. The functions under test share no state, and input of the wrong shape
// gives an empty value instead of an error. This helper dereferences the parse result unchecked,
// so it may only be given valid JSON; text meant to be invalid has to sit inside a JSON string.
Json parse(std::string_view text) { return *core::parse_json(text); }

TEST(ChatFormat, BuildsChunksWithTheirKeysInOrder) {
    const Json usage = parse(R"({"prompt_tokens":3,"completion_tokens":5})");
    // A pointer to a JSON null is not the same as a null pointer: the first writes "usage":null
    // into the chunk, the second leaves the key out.
    const Json null_usage = nullptr;
    EXPECT_EQ(gw::make_chat_chunk("m1", parse(R"({"content":"hi"})"), std::nullopt, nullptr).dump(),
              R"({"id":"gateway","object":"chat.completion.chunk","model":"m1",)"
              R"("choices":[{"index":0,"delta":{"content":"hi"},"finish_reason":null}]})");
    EXPECT_EQ(gw::make_chat_chunk("m1", Json::object(), "stop", &usage).dump(),
              R"({"id":"gateway","object":"chat.completion.chunk","model":"m1",)"
              R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":5}})");
    EXPECT_EQ(gw::make_chat_chunk("m", Json::object(), std::nullopt, &null_usage).dump(),
              R"({"id":"gateway","object":"chat.completion.chunk","model":"m",)"
              R"("choices":[{"index":0,"delta":{},"finish_reason":null}],"usage":null})");
}

TEST(ChatFormat, TakesThePlainTextOfAContent) {
    // Parts are joined with a line break. A part counts when its "text" is a string, even without
    // a "type", and an empty string still counts: "a" and "" give "a\n", while the loose string
    // and the number 7 add nothing.
    const std::pair<std::string, std::string> cases[] = {
        {R"("plain")", "plain"},
        {R"([{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"x"}},{"text":"b"}])", "a\nb"},
        {R"([{"type":"text","text":"a"},"loose",{"type":"text","text":7},{"type":"text","text":""}])", "a\n"},
        {"[]", ""},
        {"null", ""},
        {R"({"text":"object"})", ""},
        {"12", ""},
    };
    for (const auto& [content, text] : cases) EXPECT_EQ(gw::content_text(parse(content)), text) << content;
}

TEST(ChatFormat, SplitsDataUrls) {
    // The split is at the first comma, so "a,b,c" stays whole as data, and ";base64" is dropped
    // from the media type. A URL without a comma, or with the scheme in capitals, does not split.
    const struct {
        std::string url;
        bool splits;
        std::string media_type;
        std::string data;
    } cases[] = {
        {"data:image/jpeg;base64,/9j/4AAQ", true, "image/jpeg", "/9j/4AAQ"},
        {"data:,plain text", true, "", "plain text"},
        {"data:text/csv,a,b,c", true, "text/csv", "a,b,c"},
        {"data:image/png;base64", false, "", ""},
        {"DATA:image/png;base64,AAAA", false, "", ""},
        {"https://example.com/a.png", false, "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<gw::DataUrl> split = gw::parse_data_url(c.url);
        ASSERT_EQ(split.has_value(), c.splits) << c.url;
        // Reached with no value only when none was expected, so there is nothing further to
        // compare.
        if (!split) continue;
        EXPECT_EQ(split->media_type, c.media_type) << c.url;
        EXPECT_EQ(split->data, c.data) << c.url;
    }
}

TEST(ChatFormat, ReadsToolArgumentsAsAnObject) {
    // Arguments may arrive as an object or as a string holding the JSON of one, hence the doubled
    // quoting in the first row. Whatever does not end up as an object becomes {}, and the order of
    // keys is kept, x before a.
    const std::pair<std::string, std::string> cases[] = {
        {R"("{\"x\":1,\"a\":[2]}")", R"({"x":1,"a":[2]})"},
        {R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
        {R"("[1,2]")", "{}"},
        {R"("not json")", "{}"},
        {R"("")", "{}"},
        {"5", "{}"},
        {"null", "{}"},
        {"[1]", "{}"},
    };
    for (const auto& [arguments, object] : cases) {
        const Json value = parse(arguments);
        EXPECT_EQ(gw::tool_arguments_object(&value).dump(), object) << arguments;
    }
    EXPECT_EQ(gw::tool_arguments_object(nullptr).dump(), "{}");
}

}  // namespace
