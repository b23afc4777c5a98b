/*
 * Checks the text helpers of core against tables of input and expected output: UTF-8 validation,
 * percent coding, cutting to a number of characters and removing a secret. The inputs are written
 * as escaped bytes where the exact encoding matters. Encoding and decoding are also run one after
 * the other, to show that decoding gives back the original text.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8Validity) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The valid rows cover characters of one, two, three and four bytes; each invalid row breaks a
    // different rule of the encoding.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"My Pr\xC3\xB6ject \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xFF", false},
        {"\xC3", false},                  // cut short
        {"\xC0\xAF", false},              // overlong "/"
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"a\x80z", false},                // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(core::is_valid_utf8(c.text), c.valid) << c.text;
}

// Hex digits are accepted in either case. An incomplete or malformed escape makes the whole result
// empty instead of being passed through as text.
TEST(Text, PercentDecoding) {
    EXPECT_EQ(core::percent_decode("My%20Project.vrq"), "My Project.vrq");
    EXPECT_EQ(core::percent_decode("%2e%2E/x"), "../x");
    EXPECT_EQ(core::percent_decode("100%"), std::nullopt);
    EXPECT_EQ(core::percent_decode("%zz"), std::nullopt);
    EXPECT_EQ(core::percent_decode("%4"), std::nullopt);
}

TEST(Text, PercentEncodingKeepsOnlyUnreservedBytes) {
    const struct {
        std::string_view text;
        std::string_view encoded;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"Studio Mac", "Studio%20Mac"},
        {"it's", "it%27s"},
        {"ann@school.org", "ann%40school.org"},
        {"a/b?c#d&e=f+g%", "a%2Fb%3Fc%23d%26e%3Df%2Bg%25"},
        {"..", ".."},
        {"\xC3\xA9", "%C3%A9"},  // é
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::percent_encode(c.text), c.encoded) << c.text;
        EXPECT_EQ(core::percent_decode(c.encoded), std::string(c.text));
    }
}

}  // namespace

TEST(Text, FirstCharactersNeverSplitACharacter) {
    // `count` is in characters, not bytes: two characters of "h\xC3\xA9llo" take three bytes.
    const struct {
        std::string_view text;
        std::size_t count;
        std::string_view first;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"", 3, ""},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},               // é is two bytes, one character
        {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},   // an emoji is four
        {"\xE2\x82\xAC\xE2\x82\xAC", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::first_characters(c.text, c.count), c.first) << c.text;
}

TEST(Text, CutSecretLeavesNoOccurrenceEvenOneARemovalJoins) {
    // An empty secret must leave the text alone; it would match at every position, so removing it
    // until none is left could never end.
    const struct {
        std::string text;
        std::string_view secret;
        std::string_view left;
    } cases[] = {
        {"key=sk-1 and sk-1", "sk-1", "key= and "},
        {"aabb", "ab", ""},  // removing the middle "ab" joins the outer "a" and "b" into another
        {"nothing here", "sk-1", "nothing here"},
        {"kept", "", "kept"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::cut_secret(c.text, c.secret), c.left) << c.text;
}
