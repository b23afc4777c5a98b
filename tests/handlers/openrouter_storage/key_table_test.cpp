// The OpenRouter key table through the dispatcher on a real store: save, reactivate, reads of the
// current account only, the key sealed at rest, and the 30-day clean-up on a fixed clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "db/rows_ai_usage.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_ai_usage.h"
#include "db/timestamp.h"
#include "handlers/openrouter_storage/key_table.h"
#include "kit/test_app.h"
#include "secure_store/account_key.h"
#include "secure_store/provider_key_cipher.h"

namespace {

// The account that SetUp records as the current one. Rows saved under another license can be in
// the table too, but the read commands do not answer them.
constexpr const char* kAccount = "LIC-ACCOUNT-1";

// Builds the single `input` record the save command takes. `limits` travels as a text holding
// JSON, not as a nested object.
core::Json save_args(const std::string& license, const std::string& key, const std::string& email) {
    return {{"input",
             {{"license_key", license},
              {"api_key", key},
              {"user_email", email},
              {"user_type", "student"},
              {"limits", R"({"monthly":5})"}}}};
}

// Each test gets its own TestApp with kAccount on record before the first command runs. The tests
// write and read through the commands, and stored_key looks underneath them at the raw column.
class OpenRouterKeyTable : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Without a recorded account the reads
    // would have nothing to match a row against, and their failures would mislead.
    void SetUp() override { ASSERT_TRUE(secure_store::record_account_key(app_.data_dir(), kAccount)); }

    // The api_key column of the account's row, as stored.
    std::string stored_key(const std::string& license) {
        // Plain SQL is needed because get_openrouter_key answers the key unsealed and so cannot
        // show what is stored.
        auto text = db::with_connection([&](db::Connection& conn) -> core::Result<std::string> {
            auto stmt = conn.prepare("SELECT api_key FROM openrouter_keys WHERE license_key = ?1");
            if (!stmt) return core::fail(stmt.error());
            if (auto bound = stmt->bind_text(1, license); !bound) return core::fail(bound.error());
            auto row = stmt->step();
            if (!row) return core::fail(row.error());
            // A missing row gives an empty text rather than an error, so callers must not take an
            // empty result as proof of sealing.
            return *row ? stmt->column_text(0) : std::string();
        });
        EXPECT_TRUE(text) << text.error();
        // After a failed read the test goes on with an empty text, which then fails the check for
        // the sealing prefix.
        return text.value_or(std::string());
    }

    testkit::TestApp app_;
};

TEST_F(OpenRouterKeyTable, SavesSealedAnswersClearAndReactivatesOnTheNextSave) {
    core::Result<core::Json> first = app_.invoke("save_openrouter_key", save_args(kAccount, "sk-or-first", "a@b.c"));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->is_string());
    EXPECT_EQ(first->get<std::string>().size(), 36u);  // a hyphenated UUID
    EXPECT_TRUE(stored_key(kAccount).starts_with("dzsealed:v1:"));
    // An empty column would pass this check by itself. The prefix check before it shows that a
    // value was really read.
    EXPECT_EQ(stored_key(kAccount).find("sk-or-first"), std::string::npos);

    core::Result<core::Json> row = app_.invoke("get_openrouter_key", {{"licenseKeyParam", kAccount}});
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ((*row)["api_key"], "sk-or-first");
    EXPECT_EQ((*row)["user_type"], "student");
    EXPECT_EQ((*row)["is_active"], true);
    EXPECT_EQ((*row)["expires_at"], nullptr);
    // Index 10 comes right after the ten characters of a date such as 2026-03-31, so a 'T' there
    // means date and time are joined in the ISO 8601 way.
    EXPECT_EQ((*row)["provisioned_at"].get<std::string>()[10], 'T');
    // Both lookups must give the same record, so it is compared whole rather than field by field.
    EXPECT_EQ(*app_.invoke("get_openrouter_key_by_email", {{"emailParam", "a@b.c"}}), *row);

    // The answer tells whether a row was found to deactivate. The row stays in the table, hidden
    // from all three reads, which is why the save further down finds it again.
    EXPECT_EQ(*app_.invoke("delete_openrouter_key", {{"licenseKeyParam", kAccount}}), true);
    EXPECT_EQ(*app_.invoke("delete_openrouter_key", {{"licenseKeyParam", "LIC-NONE"}}), false);
    EXPECT_EQ(*app_.invoke("get_openrouter_key", {{"licenseKeyParam", kAccount}}), nullptr);
    EXPECT_EQ(*app_.invoke("list_openrouter_keys"), core::Json::array());

    // "updated" instead of a new UUID shows that the deactivated row was reused. The list of
    // exactly one entry after it shows that no second row was added for the license.
    EXPECT_EQ(*app_.invoke("save_openrouter_key", save_args(kAccount, "sk-or-second", "a@b.c")), "updated");
    core::Result<core::Json> listed = app_.invoke("list_openrouter_keys");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["api_key"], "sk-or-second");
    EXPECT_EQ((*listed)[0]["license_key"], kAccount);
}

TEST_F(OpenRouterKeyTable, AnswersOnlyTheCurrentAccountsRows) {
    // The save itself succeeds for a license that is not the current one. Only the reads are
    // limited to the current account, so all three are tried.
    ASSERT_TRUE(app_.invoke("save_openrouter_key", save_args("LIC-OTHER", "sk-or-other", "o@b.c")));
    EXPECT_EQ(*app_.invoke("get_openrouter_key", {{"licenseKeyParam", "LIC-OTHER"}}), nullptr);
    EXPECT_EQ(*app_.invoke("get_openrouter_key_by_email", {{"emailParam", "o@b.c"}}), nullptr);
    EXPECT_EQ(*app_.invoke("list_openrouter_keys"), core::Json::array());
}

TEST_F(OpenRouterKeyTable, RefusesAnInputWithoutARequiredMember) {
    core::Result<core::Json> refused =
        app_.invoke("save_openrouter_key", {{"input", {{"license_key", kAccount}, {"user_email", "a@b.c"}}}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("missing field `api_key`"), std::string::npos) << refused.error();
}

// Saves rows at chosen ages, cleans up at a fixed time, then looks at each row by license. Both
// conditions must hold for a row to go: inactive, and last saved more than thirty days before.
TEST_F(OpenRouterKeyTable, CleanupDeletesOnlyRowsInactiveAndUnsavedForThirtyDays) {
    // Counting back from this noon, LIC-29 was saved on 2 March and LIC-31 on 28 February, one on
    // each side of the limit.
    const db::Timestamp now = db::make_timestamp(2026, 3, 31, 12, 0, 0);
    const struct {
        const char* license;
        int days_ago;
        bool deactivate;
        bool deleted;
    } cases[] = {
        {"LIC-29", 29, true, false},
        {"LIC-31", 31, true, true},
        {"LIC-ACTIVE-90", 90, false, false},
    };
    auto outcome = db::with_connection([&](db::Connection& conn) -> core::Result<std::int64_t> {
        for (const auto& c : cases) {
            const db::Timestamp saved{now.time - std::chrono::days(c.days_ago)};
            // The save time is passed in, so a row can be given any age without waiting or
            // touching the system clock.
            auto id = db::save_openrouter_key(conn, {c.license, "sk", "e@x.y", std::nullopt, std::nullopt},
                                              secure_store::sealed_text_codec(), saved);
            if (!id) return core::fail(id.error());
            // The deactivation happens now, yet LIC-31 is still removed below: the thirty days
            // count from the save, not from the moment the row became inactive.
            if (c.deactivate && !db::delete_openrouter_key(conn, c.license)) return core::fail("deactivate");
        }
        return handlers::openrouter_storage::cleanup_openrouter_keys_at(conn, now);
    });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, 1);
    for (const auto& c : cases) {
        // This loader also returns inactive rows. LIC-29 is inactive and must still be found,
        // which the read commands could not show.
        auto row =
            db::with_connection([&](db::Connection& conn) { return db::load_openrouter_key_row(conn, c.license); });
        ASSERT_TRUE(row) << row.error();
        EXPECT_EQ(!row->has_value(), c.deleted) << c.license;
    }
    // The command runs on the real clock: these rows are years old by then, so the rest goes.
    EXPECT_EQ(*app_.invoke("cleanup_openrouter_keys"), 1);
}

}  // namespace
