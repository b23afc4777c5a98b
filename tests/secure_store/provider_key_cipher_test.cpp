// The provider-key cipher: the derivation from the machine identity and the salt setting, the
// round trip of both stored forms, the exact failure texts (another machine, damaged values, a bad
// nonce), the suffix shown to the user, and legacy clear values of the sealed form.
#include "secure_store/provider_key_cipher.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/machine_identity.h"
#include "kit/scoped_env.h"

namespace {

using secure_store::decrypt_provider_key;
using secure_store::encrypt_provider_key;
using secure_store::open_secret_text;
using secure_store::seal_secret_text;

// Exercises both stored forms of a secret under a pinned machine identity: a ciphertext and nonce
// pair, and a single prefixed text. Both use a key derived from the identity and the salt, so the
// tests change either one to act as another machine and then change it back. The error texts are
// compared exactly, and they separate values that cannot be parsed from values whose
// authentication fails. The remaining checks cover the displayed suffix and the codec through
// which store code reaches the single-text form.
class ProviderKeyCipherTest : public ::testing::Test {
protected:
    void SetUp() override { core::override_machine_identity("machine-a"); }
    void TearDown() override { core::override_machine_identity(std::nullopt); }

    // Clears the salt variable before SetUp runs, so the tests start from the built-in salt
    // whatever the environment holds.
    testkit::ScopedEnv salt_{std::string(secure_store::kByokSaltVariable), std::nullopt};
};

TEST_F(ProviderKeyCipherTest, KeyIsTheDigestOfIdentityAndSaltAndTheSaltIsASetting) {
    EXPECT_EQ(secure_store::byok_salt(), "wimpa-donu-faz-celk-9483-r7");
    // Identity and salt are joined with no separator before hashing. Changing the order or adding
    // a delimiter would make keys that are already stored unreadable.
    EXPECT_EQ(secure_store::derive_byok_key(), core::sha256("machine-awimpa-donu-faz-celk-9483-r7"));
    {
        // An empty variable counts as unset and does not produce an empty salt.
        testkit::ScopedEnv empty(std::string(secure_store::kByokSaltVariable), "");
        EXPECT_EQ(secure_store::byok_salt(), "wimpa-donu-faz-celk-9483-r7");
    }
    testkit::ScopedEnv other(std::string(secure_store::kByokSaltVariable), "another salt");
    EXPECT_EQ(secure_store::derive_byok_key(), core::sha256("machine-aanother salt"));
}

TEST_F(ProviderKeyCipherTest, EncryptedKeyRoundTripsWithAFreshNonceEachTime) {
    auto first = encrypt_provider_key("sk-live-1234");
    auto second = encrypt_provider_key("sk-live-1234");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->ciphertext, second->ciphertext);
    // The nonce is stored as base64: 12 bytes become 16 characters.
    EXPECT_EQ(first->nonce.size(), 16u);
    // The plaintext has 12 bytes and the authentication tag adds 16, so 28 in all.
    EXPECT_EQ(core::base64_decode(first->ciphertext)->size(), 12u + 16u);
    EXPECT_EQ(first->ciphertext.find("sk-live"), std::string::npos);
    EXPECT_EQ(*decrypt_provider_key(first->ciphertext, first->nonce), "sk-live-1234");
    const std::string huge(10 * 1024 * 1024, 'k');
    auto big = encrypt_provider_key(huge);
    ASSERT_TRUE(big);
    EXPECT_EQ(*decrypt_provider_key(big->ciphertext, big->nonce), huge);
    EXPECT_EQ(*open_secret_text(*seal_secret_text(huge)), huge);
    EXPECT_EQ(secure_store::provider_key_suffix(huge), "kkkk");

    // Each pair belongs together: one save's nonce does not open another's ciphertext.
    EXPECT_EQ(decrypt_provider_key(first->ciphertext, second->nonce).error(), secure_store::kUndecryptableKey);
}

TEST_F(ProviderKeyCipherTest, DecryptionFailuresHaveTheirExactTexts) {
    auto pair = encrypt_provider_key("sk-live-1234");
    ASSERT_TRUE(pair);
    const std::string eleven = core::base64_encode(core::Bytes(11, 1));
    const std::string thirteen = core::base64_encode(core::Bytes(13, 1));
    // The bit is flipped in the decoded bytes and the result encoded again, so it stays valid
    // base64 and fails only at authentication.
    core::Bytes flipped = *core::base64_decode(pair->ciphertext);
    flipped[0] ^= 1;
    const std::string changed = core::base64_encode(flipped);
    // The nonce must decode to exactly 12 bytes, so 11 and 13 test both sides. Two empty strings
    // decode without error and are then stopped by the nonce length, not by authentication.
    const struct {
        const char* name;
        std::string ciphertext, nonce;
        const char* error;
    } cases[] = {
        {"ciphertext not base64", "***", pair->nonce, "Stored key is unreadable: Invalid base64"},
        {"nonce not base64", pair->ciphertext, "abc", "Stored key is unreadable: Invalid base64"},
        {"11-byte nonce", pair->ciphertext, eleven, "Stored key is unreadable: bad nonce"},
        {"13-byte nonce", pair->ciphertext, thirteen, "Stored key is unreadable: bad nonce"},
        {"changed ciphertext", changed, pair->nonce, secure_store::kUndecryptableKey.data()},
        {"empty values", "", "", "Stored key is unreadable: bad nonce"},
    };
    for (const auto& c : cases) {
        auto opened = decrypt_provider_key(c.ciphertext, c.nonce);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
    }

    // Another machine, or another salt, cannot read it, and says so before any base64 complaint.
    core::override_machine_identity("machine-b");
    EXPECT_EQ(decrypt_provider_key(pair->ciphertext, pair->nonce).error(),
              "Could not decrypt the stored key on this machine. Save the key again.");
    core::override_machine_identity("machine-a");
    {
        testkit::ScopedEnv other(std::string(secure_store::kByokSaltVariable), "another salt");
        EXPECT_EQ(decrypt_provider_key(pair->ciphertext, pair->nonce).error(), secure_store::kUndecryptableKey);
    }
    // With the first identity and salt back, the same pair opens again, so the key has to follow
    // the current settings and not one remembered from an earlier call.
    EXPECT_EQ(*decrypt_provider_key(pair->ciphertext, pair->nonce), "sk-live-1234");

    // A plaintext that is not UTF-8 is refused rather than handed on.
    auto bytes = core::aes256gcm_seal(secure_store::derive_byok_key(), core::Bytes(12, 7), core::Bytes{0xff, 0xfe});
    // Sealed directly with the derived key and a matching nonce, so authentication succeeds and
    // only the text check can refuse it; 0xff never occurs in UTF-8.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decrypt_provider_key(core::base64_encode(*bytes), core::base64_encode(core::Bytes(12, 7))).error(),
              "Stored key is unreadable: invalid utf-8 sequence");
}

TEST_F(ProviderKeyCipherTest, SuffixIsTheLastFourCharactersOfTheTrimmedKey) {
    const struct {
        const char* key;
        const char* suffix;
    } cases[] = {
        {"abcd", ""},
        {"abcde", "bcde"},
        {"  abcde \n", "bcde"},
        {"sk-1234 ", "1234"},
        {"   ", ""},
        {"", ""},
        {"xкл€😀", "кл€😀"},
        {"кл€😀", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(secure_store::provider_key_suffix(c.key), c.suffix) << c.key;
}

TEST_F(ProviderKeyCipherTest, SealedTextRoundTripsAndLegacyClearTextReadsAsItIs) {
    auto sealed = seal_secret_text("router-key-9876");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->starts_with("dzsealed:v1:"));
    EXPECT_EQ(sealed->find("router-key"), std::string::npos);
    EXPECT_TRUE(secure_store::is_sealed_secret_text(*sealed));
    // Sealing the same text twice must give different results, so stored values cannot be compared
    // to find equal keys.
    EXPECT_NE(*seal_secret_text("router-key-9876"), *sealed);
    EXPECT_EQ(*open_secret_text(*sealed), "router-key-9876");
    EXPECT_EQ(*open_secret_text(*seal_secret_text("")), "");

    EXPECT_FALSE(secure_store::is_sealed_secret_text("plain-legacy-key"));
    // Text without the prefix is returned unchanged, which keeps values saved in the clear
    // readable.
    EXPECT_EQ(*open_secret_text("plain-legacy-key"), "plain-legacy-key");
    EXPECT_EQ(*open_secret_text(""), "");

    // Once the prefix is present, a bad remainder is an error and does not fall back to being read
    // as clear text.
    EXPECT_EQ(open_secret_text("dzsealed:v1:***").error(), "Stored key is unreadable: Invalid base64");
    // 20 bytes cannot hold a 12-byte nonce and a 16-byte tag, which need 28 even for an empty
    // secret.
    EXPECT_EQ(open_secret_text("dzsealed:v1:" + core::base64_encode(core::Bytes(20, 1))).error(),
              "Stored key is unreadable: too short");
    core::override_machine_identity("machine-b");
    EXPECT_EQ(open_secret_text(*sealed).error(), secure_store::kUndecryptableKey);

    const db::SecretCodec codec = secure_store::sealed_text_codec();
    core::override_machine_identity("machine-a");
    EXPECT_EQ(*codec.open(*codec.seal("k")), "k");
    EXPECT_TRUE(codec.is_sealed(*codec.seal("k")));
    EXPECT_FALSE(codec.is_sealed("k"));
}

}  // namespace
