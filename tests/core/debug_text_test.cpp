#include "core/debug_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(core::debug_quoted("/home/a b"), "\"/home/a b\"");
    EXPECT_EQ(core::debug_quoted("a\"b\\c\nd\x01\t"), "\"a\\\"b\\\\c\\nd\\u{1}\\t\"");
}

}  // namespace
