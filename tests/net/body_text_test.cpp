// Tests for reading reply bodies as text: charsets, byte-order marks, invalid bytes, and UTF-8
// characters split between the pieces of a stream.
#include "net/body_text.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(BodyText, FindsTheCharsetParameter) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"application/json", ""},
        {"text/html; charset=ISO-8859-1", "iso-8859-1"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"text/plain; format=flowed; CHARSET = windows-1252 ", "windows-1252"},
        {"text/plain; charset=", ""},
        {"", ""},
    };
    for (const auto& [content_type, charset] : cases) {
        SCOPED_TRACE(content_type);
        EXPECT_EQ(net::content_type_charset(content_type), charset);
    }
}

TEST(BodyText, DecodesByCharsetAndByteOrderMark) {
    struct Case {
        std::string body;
        std::string content_type;
        std::string text;
    };
    const Case cases[] = {
        {"plain {\"a\":1}", "application/json", "plain {\"a\":1}"},
        {"caf\xC3\xA9", "text/plain; charset=utf-8", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
        {"\x80", "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
        {"caf\xE9", "text/plain", "caf" + kFffd},
        {"caf\xE9", "text/plain; charset=no-such-charset", "caf" + kFffd},
        {"caf\xE9", "text/plain; charset=iso-8859-1//IGNORE", "caf" + kFffd},
        {"caf\xE9", "text/plain; charset=../../tmp/x", "caf" + kFffd},
        {"\xEF\xBB\xBFhi", "text/plain; charset=iso-8859-1", "hi"},
        {std::string("\xFF\xFEh\0i\0", 6), "", "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=utf-8", "hi"},
        {std::string("\xFF\xFEh\0i", 5), "", "h" + kFffd},
        {"", "text/plain", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type + " " + c.body);
        EXPECT_EQ(net::decode_text(c.body, c.content_type), c.text);
    }
}

TEST(BodyText, ReplacesEachInvalidUtf8SequenceOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"\xC0\xAF", kFffd + kFffd},                        // overlong '/'
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},            // a surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xE2\x82", kFffd},                                // unfinished at the end
        {"\xE2\x82x", kFffd + "x"},                          // interrupted
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // an emoji, whole
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(net::decode_text(bytes, ""), text);
    }
}

TEST(BodyText, ResponseBodyUsesItsContentType) {
    net::Response response;
    response.head.headers = {{"Content-Type", "text/html; charset=ISO-8859-1"}};
    response.body = "\xE9t\xE9";
    EXPECT_EQ(net::body_text(response), "\xC3\xA9t\xC3\xA9");
}

TEST(Utf8StreamDecoder, JoinsCharactersSplitBetweenPieces) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    // Every way of cutting the text in two gives it back whole.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        net::Utf8StreamDecoder decoder;
        std::string out = decoder.feed(std::string_view(text).substr(0, cut));
        out += decoder.feed(std::string_view(text).substr(cut));
        out += decoder.finish();
        EXPECT_EQ(out, text);
    }
    // And so does feeding it byte by byte.
    net::Utf8StreamDecoder decoder;
    std::string out;
    for (const char c : text) out += decoder.feed(std::string_view(&c, 1));
    EXPECT_EQ(out + decoder.finish(), text);
}

TEST(Utf8StreamDecoder, ReplacesInvalidBytesAndAnUnfinishedEnd) {
    net::Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.feed("a\xFF"), "a" + kFffd);
    EXPECT_EQ(decoder.feed("\xE2\x82"), "");
    EXPECT_EQ(decoder.feed("x"), kFffd + "x");
    EXPECT_EQ(decoder.feed("\xF0\x9F"), "");
    EXPECT_EQ(decoder.finish(), kFffd);
    EXPECT_EQ(decoder.finish(), "");
}

}  // namespace
