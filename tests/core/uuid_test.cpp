// Random version-4 UUIDs and the canonical-form check.
#include "core/uuid.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

namespace core {
namespace {

// Draws 200 ids from uuid_v4, passes them through is_uuid and checks the digits that version 4
// fixes; a table then tests is_uuid by itself.
TEST(Uuid, V4IsLowerCaseCanonicalAndRandom) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = uuid_v4();
        ASSERT_TRUE(is_uuid(id)) << id;
        // Offset 14 is the version digit: 8 digits, a hyphen, 4 digits and a hyphen come before
        // it. Offset 19 opens the next group and holds the variant, whose top bits 10 leave 8, 9,
        // a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        for (const char c : id) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'a' && c <= 'f')) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would leave 199.
    EXPECT_EQ(seen.size(), 200u);
}

// The all-zero row shows that the version digit is not checked. Some refused rows have the right
// 36 characters, so a length check alone would not do.
TEST(Uuid, IsUuidAcceptsOnlyTheCanonicalForm) {
    const std::pair<const char*, bool> cases[] = {
        {"1b4e28ba-2fa1-4d2e-883f-0016d3cca427", true},
        {"1B4E28BA-2FA1-4D2E-883F-0016D3CCA427", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"", false},
        {"1b4e28ba2fa14d2e883f0016d3cca427", false},
        {"{1b4e28ba-2fa1-4d2e-883f-0016d3cca427}", false},
        {"1b4e28ba-2fa1-4d2e-883f-0016d3cca42", false},
        {"1b4e28ba-2fa1-4d2e-883f-0016d3cca4277", false},
        {"1b4e28ba-2fa14-d2e-883f-0016d3cca427", false},
        {"1b4e28ba-2fa1-4d2e-883f-0016d3cca42g", false},
        {"1b4e28ba-2fa1-4d2e-883f-0016d3cc/../", false},
        {" 1b4e28ba-2fa1-4d2e-883f-0016d3cca427", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_uuid(text), expected) << text;
}

}  // namespace
}  // namespace core
