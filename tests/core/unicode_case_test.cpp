// Lossy UTF-8 text: which bytes become U+FFFD, one replacement per maximal ill-formed subpart
// (the Unicode recommendation), and valid text (noncharacters included) kept byte for byte.
#include "core/unicode_case.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs byte strings through core::lossy_utf8 and core::uppercase_first_character and compares the
// results byte for byte with expected text written out by hand. Both tests loop over a table, so a
// new case is one more row. In the first table the number of kR in a row is the number of
// replacements the input must give.
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
    const char* what;
    std::string bytes;
    std::string text;
};

// E2 82 is a proper start of a three-byte sequence, so the two bytes share one kR; in E0 80 AF the
// 80 may not follow E0, so the three bytes give three. Some literals are split before a or b,
// which are hex digits and would otherwise be read into the escape.
std::vector<LossyCase> lossy_cases() {
    return {
        {"ASCII", "plain", "plain"},
        {"a NUL byte inside", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two, three and four bytes", "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"noncharacters and the last code point", "\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF", "\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF"},
        {"truncated two-byte lead at the end", "a\xC3", "a" + kR},
        {"truncated three-byte sequence before ASCII", "\xE2\x82" "b", kR + "b"},
        {"truncated four-byte sequence at the end", "\xF0\x9F\x98", kR},
        {"truncated sequence then a valid one", "\xE2\x82\xE2\x82\xAC", kR + "\xE2\x82\xAC"},
        {"overlong two bytes", "\xC0\xAF\xC1\xBF", kR + kR + kR + kR},
        {"overlong three bytes", "\xE0\x80\xAF", kR + kR + kR},
        {"overlong four bytes", "\xF0\x80\x80\xAF", kR + kR + kR + kR},
        {"high surrogate", "\xED\xA0\x80", kR + kR + kR},
        {"low surrogate", "x\xED\xBF\xBFy", "x" + kR + kR + kR + "y"},
        {"lone continuation bytes", "\x80" "a\xBF\xBF", kR + "a" + kR + kR},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
        {"lead bytes F5 to FF", "\xF5\x80\xF8\x88\x80\x80\x80\xFC\xFE\xFF", kR + kR + kR + kR + kR + kR + kR + kR + kR + kR},
    };
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
    for (const LossyCase& c : lossy_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::lossy_utf8(c.bytes), c.text);
    }
}

}  // namespace

namespace {

// The full mapping may lengthen the text: ß becomes the two letters SS. A truncated sequence
// counts as the first character, so it turns into U+FFFD and the b behind it stays lower case.
TEST(UppercaseFirstCharacter, ChangesOnlyTheFirstCharacterByTheFullMapping) {
    const struct {
        std::string text;
        std::string upper;
    } cases[] = {
        {"", ""},
        {"gpt-4o", "Gpt-4o"},
        {"Claude", "Claude"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // été
        {"\xC3\x9F" "a", "SSa"},                      // ßa
        {"4o-mini", "4o-mini"},
        {"\xE2\x82" "b", "\xEF\xBF\xBD" "b"},        // a truncated sequence, then ASCII left alone
    };
    for (const auto& c : cases) EXPECT_EQ(core::uppercase_first_character(c.text), c.upper) << c.text;
}

}  // namespace
