// Strict base64: round trips and the texts the decoder refuses.
#include "core/base64.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i) {
        const std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        const Result<std::vector<uint8_t>> back = base64_decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, bytes);
        bytes.push_back(static_cast<uint8_t>(255 - i));
    }
}

TEST(Base64, EncodesKnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
    for (const char* text : {
             "Zg",        // missing padding
             "Zg=",       // short padding
             "Zm8",       // missing padding
             "Zh==",      // non-zero trailing bits
             "Zm9=",      // non-zero trailing bits
             "Zm9v\n",    // white space
             " Zm9v",     // white space
             "Zm 9v",     // white space
             "Zm9v-_==",  // URL-safe alphabet
             "Zm9v!A==",  // outside the alphabet
             "Zg==Zg==",  // data after padding
             "=",
         }) {
        const Result<std::vector<uint8_t>> decoded = base64_decode(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), "Invalid base64");
    }
}

}  // namespace
}  // namespace core
