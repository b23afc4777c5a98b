// The provider-key cipher with the store rows that keep secrets: provider keys as ciphertext and
// nonce, the OpenRouter key and the routing key in the sealed single-column form, legacy clear
// values sealed at their next save, and a store moved to another machine.
#include <gtest/gtest.h>

#include "core/machine_identity.h"
#include "db/db_test_support.h"
#include "db/rows_ai_usage.h"
#include "db/rows_routing.h"
#include "db/tables_ai_usage.h"
#include "db/tables_routing.h"
#include "secure_store/provider_key_cipher.h"

namespace {

using dbtest::scalar;

// Passes secrets through the real table functions and looks at both sides: what the columns hold,
// read with plain SQL, and what callers get back. Provider keys are encrypted before they are
// stored and decrypted after loading, while the other two kinds go through a codec handed to the
// row functions. Changing the pinned identity in the middle of a test stands for a database copied
// to another machine.
class SealedStoreRowsTest : public dbtest::MigratedStoreTest {
protected:
    void SetUp() override {
        dbtest::MigratedStoreTest::SetUp();
        core::override_machine_identity("machine-a");
    }
    void TearDown() override { core::override_machine_identity(std::nullopt); }

    // Built before SetUp pins the identity. The moved-store checks need it to look up the identity
    // at each use, since this same codec must fail once the identity changes.
    const db::SecretCodec codec_ = secure_store::sealed_text_codec();
};

TEST_F(SealedStoreRowsTest, ProviderKeysAreStoredEncryptedAndReadOnlyOnTheirMachine) {
    const std::string key = "  sk-proj-secret-9876 ";
    auto sealed = secure_store::encrypt_provider_key("sk-proj-secret-9876");
    ASSERT_TRUE(sealed) << sealed.error();
    // The suffix is computed from the untrimmed key and kept in its own column, so it can be shown
    // without decrypting: "  sk-proj-secret-9876 " gives "9876".
    ASSERT_TRUE(db::store_provider_key(conn(), {"acct", "openai", std::nullopt, sealed->ciphertext, sealed->nonce,
                                                secure_store::provider_key_suffix(key)}));
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM byok_credentials WHERE ciphertext LIKE '%secret%' OR nonce LIKE '%secret%'"), "0");
    EXPECT_EQ(scalar(conn(), "SELECT key_suffix FROM byok_credentials"), "9876");

    const auto row = db::load_chat_credential(conn(), "acct", "openai")->value();
    EXPECT_EQ(*secure_store::decrypt_provider_key(row.ciphertext, row.nonce), "sk-proj-secret-9876");
    core::override_machine_identity("machine-b");
    EXPECT_EQ(secure_store::decrypt_provider_key(row.ciphertext, row.nonce).error(),
              "Could not decrypt the stored key on this machine. Save the key again.");
}

TEST_F(SealedStoreRowsTest, OpenRouterKeysAreSealedAndAMovedStoreSaysSoExactly) {
    // Inserted with SQL to bypass sealing, as a row with a clear key; the codec must hand it back
    // unchanged.
    exec("INSERT INTO openrouter_keys (id, license_key, api_key, user_email) VALUES ('old', 'acct', 'sk-or-legacy', 'a@x')");
    EXPECT_EQ(db::get_openrouter_key(conn(), "acct", "acct", codec_)->value().api_key, "sk-or-legacy");

    db::SaveOpenRouterKeyInput input{"acct", "sk-or-new", "a@x", std::nullopt, std::nullopt};
    // The account already has a row, so the save answers "updated" and replaces the clear key in
    // place.
    EXPECT_EQ(*db::save_openrouter_key(conn(), input, codec_), "updated");
    const std::string stored = scalar(conn(), "SELECT api_key FROM openrouter_keys");
    EXPECT_TRUE(stored.starts_with("dzsealed:v1:")) << stored;
    EXPECT_EQ(stored.find("sk-or"), std::string::npos);
    EXPECT_EQ(db::get_openrouter_key(conn(), "acct", "acct", codec_)->value().api_key, "sk-or-new");
    EXPECT_EQ(db::list_openrouter_keys(conn(), "acct", codec_)->at(0).api_key, "sk-or-new");

    core::override_machine_identity("machine-b");
    EXPECT_EQ(db::get_openrouter_key(conn(), "acct", "acct", codec_).error(),
              "Failed to get OpenRouter key: Could not decrypt the stored key on this machine. Save the key again.");
    // One key that cannot be opened fails the whole list; the row is not skipped or returned
    // empty.
    EXPECT_EQ(db::list_openrouter_keys(conn(), "acct", codec_).error(),
              "Failed to list OpenRouter keys: Could not decrypt the stored key on this machine. Save the key again.");
}

TEST_F(SealedStoreRowsTest, RoutingKeyIsSealedAndALegacyClearKeyIsSealedAtTheNextSave) {
    exec("INSERT INTO rovik_settings (license_key, api_key, consent) VALUES ('acct', 'rk-legacy-1', 1)");
    // No key is given here, only the enabled flag, yet the clear key already in the row must come
    // out sealed with its value kept.
    auto saved = db::save_rovik_settings(conn(), "acct", {std::nullopt, true, std::nullopt, std::nullopt}, codec_);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->enabled);
    // Unlike the key lookups above, this save returns the key in its sealed form, so the caller
    // has to open it.
    EXPECT_TRUE(secure_store::is_sealed_secret_text(saved->api_key));
    EXPECT_EQ(*secure_store::open_secret_text(saved->api_key), "rk-legacy-1");

    // The key is trimmed before sealing, so " rk-2 " opens as "rk-2".
    saved = db::save_rovik_settings(conn(), "acct", {" rk-2 ", std::nullopt, std::nullopt, std::nullopt}, codec_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*secure_store::open_secret_text(saved->api_key), "rk-2");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM rovik_settings WHERE api_key LIKE '%rk-%'"), "0");
}

}  // namespace
