// Stored secret hashes: their text form, the check of a secret against them, and the values that
// are not hashes (secrets an earlier installation kept in clear, damaged texts).
#include "core/password_hash.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"

namespace core {
namespace {

// A cheap cost keeps the tests fast; the form and the check are the same at any cost.
constexpr int kTestCost = 1000;

TEST(PasswordHash, NewHashHasTheSelfDescribingFormAndTheFullCostByDefault) {
    auto hash = hash_password("1234");
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_TRUE(hash->starts_with("pbkdf2_sha256$600000$")) << *hash;
    EXPECT_TRUE(is_password_hash(*hash));
    EXPECT_TRUE(verify_password("1234", *hash));
    EXPECT_FALSE(verify_password("1235", *hash));

    // Salt: 16 bytes, digest: 32 bytes, both standard base64.
    const std::string rest = hash->substr(std::string("pbkdf2_sha256$600000$").size());
    const auto dollar = rest.find('$');
    ASSERT_NE(dollar, std::string::npos);
    EXPECT_EQ(base64_decode(rest.substr(0, dollar))->size(), 16u);
    EXPECT_EQ(base64_decode(rest.substr(dollar + 1))->size(), 32u);
}

TEST(PasswordHash, SameSecretGetsADifferentSaltEachTime) {
    auto first = hash_password("1234", kTestCost);
    auto second = hash_password("1234", kTestCost);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(verify_password("1234", *first, kTestCost));
    EXPECT_TRUE(verify_password("1234", *second, kTestCost));
    EXPECT_TRUE(verify_password("", *hash_password("", kTestCost), kTestCost));
    EXPECT_FALSE(verify_password("", *first, kTestCost));
}

TEST(PasswordHash, KnownVectorVerifies) {
    // PBKDF2-HMAC-SHA-256 of "passwd" with the salt "salt" and one iteration: the first 32 bytes
    // of the test vector in RFC 7914, section 11.
    const std::string stored = "pbkdf2_sha256$1$" + base64_encode(std::string_view("salt")) +
                               "$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=";
    EXPECT_TRUE(is_password_hash(stored));
    EXPECT_TRUE(verify_password("passwd", stored, /*current_cost=*/1));
    EXPECT_FALSE(verify_password("Passwd", stored, /*current_cost=*/1));
}

TEST(PasswordHash, StoredCostOutsideTheSaneRangeNeverVerifies) {
    // A planted cost of 1 would make a stolen store cheap to attack; one of 50,000,000 would
    // stall every sign-in. Today's cost is always accepted.
    const struct {
        int stored_cost;
        int current_cost;
        bool accepted;
    } cases[] = {
        {1, kPasswordHashIterations, false},
        {1000, kPasswordHashIterations, false},
        {kMinStoredIterations - 1, kPasswordHashIterations, false},
        {kMinStoredIterations, kPasswordHashIterations, true},
        {kPasswordHashIterations, kPasswordHashIterations, true},
        {kMaxStoredIterations, kPasswordHashIterations, true},
        {kMaxStoredIterations + 1, kPasswordHashIterations, false},
        {kTestCost, kTestCost, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored_cost) + " stored, " + std::to_string(c.current_cost) + " today");
        const std::string stored = *hash_password("1234", c.stored_cost);
        EXPECT_TRUE(is_password_hash(stored));
        EXPECT_EQ(verify_password("1234", stored, c.current_cost), c.accepted);
        if (c.stored_cost <= kMinStoredIterations) {
            EXPECT_FALSE(verify_password("1235", stored, c.current_cost));
        }
    }
}

TEST(PasswordHash, AHashNeedsRehashingWhenItsCostIsNotTodays) {
    const std::string cheap = *hash_password("1234", kTestCost);
    EXPECT_FALSE(needs_rehash(cheap, kTestCost));
    EXPECT_TRUE(needs_rehash(cheap, kTestCost + 1));
    EXPECT_TRUE(needs_rehash(cheap));
    EXPECT_TRUE(needs_rehash("1234"));  // kept in clear
}

TEST(PasswordHash, TextsThatAreNotHashesNeverVerify) {
    const std::string good = *hash_password("1234", kTestCost);
    const std::string digest = good.substr(good.rfind('$') + 1);
    const std::string salt = base64_encode(std::string_view("0123456789abcdef"));
    const struct {
        const char* why;
        std::string stored;
    } cases[] = {
        {"a PIN kept in clear", "1234"},
        {"empty", ""},
        {"another scheme", "argon2id$1000$" + salt + "$" + digest},
        {"no cost", "pbkdf2_sha256$$" + salt + "$" + digest},
        {"cost with a leading zero", "pbkdf2_sha256$01000$" + salt + "$" + digest},
        {"cost zero", "pbkdf2_sha256$0$" + salt + "$" + digest},
        {"cost not a number", "pbkdf2_sha256$1e3$" + salt + "$" + digest},
        {"cost too high to compute", "pbkdf2_sha256$100000001$" + salt + "$" + digest},
        {"salt not base64", "pbkdf2_sha256$1000$not base64$" + digest},
        {"empty salt", "pbkdf2_sha256$1000$$" + digest},
        {"short digest", "pbkdf2_sha256$1000$" + salt + "$" + base64_encode(std::string_view("short"))},
        {"a fifth part", good + "$"},
        {"three parts", "pbkdf2_sha256$1000$" + salt},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(is_password_hash(c.stored)) << c.why;
        EXPECT_FALSE(verify_password("1234", c.stored)) << c.why;
    }
}

TEST(PasswordHash, ConstantTimeEqualsComparesWholeTexts) {
    EXPECT_TRUE(constant_time_equals("1234", "1234"));
    EXPECT_TRUE(constant_time_equals("", ""));
    EXPECT_FALSE(constant_time_equals("1234", "1235"));
    EXPECT_FALSE(constant_time_equals("1234", "12345"));
    EXPECT_FALSE(constant_time_equals("", "0"));
}

}  // namespace
}  // namespace core
