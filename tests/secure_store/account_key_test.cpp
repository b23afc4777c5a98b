// The account key lookups in their four shapes and the system row created once (also under two
// callers at once).
#include "secure_store/account_key.h"

#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/uuid.h"
#include "db/tables_accounts.h"
#include "secure_store/encrypted_json_store.h"

namespace {

using secure_store_test::AppTest;

class AccountKeyTest : public AppTest {
protected:
    void set_system_key(std::optional<std::string> key) {
        ASSERT_TRUE(secure_store::get_or_create_system_config(app()));
        if (key) {
            ASSERT_TRUE(conn().execute("UPDATE system SET license_key = ?1", {db::Value(*key)}));
        } else {
            ASSERT_TRUE(conn().execute("UPDATE system SET license_key = NULL"));
        }
        checkout_.reset();
    }
    std::int64_t system_rows() {
        auto statement = conn().prepare("SELECT COUNT(*) FROM system");
        EXPECT_TRUE(statement && statement->step().value_or(false));
        const std::int64_t count = statement->column_int64(0);
        checkout_.reset();
        return count;
    }
};

TEST_F(AccountKeyTest, CreatesTheSystemRowOnceWithItsDefaults) {
    testing::internal::CaptureStdout();
    const auto row = secure_store::get_or_create_system_config(app());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attempting to get system config...\nNo system config found, creating default...\n"
              "Successfully created default system config\n");
    ASSERT_TRUE(row) << row.error();
    EXPECT_TRUE(core::is_uuid(row->id.value_or("")));
    EXPECT_EQ(row->version, "1.0.0");
    EXPECT_EQ(row->verified, "false");
    EXPECT_EQ(row->initial, "true");
    EXPECT_FALSE(row->machine_id || row->preference || row->email || row->password || row->license_key);

    testing::internal::CaptureStdout();
    EXPECT_EQ(secure_store::get_or_create_system_config(app())->id, row->id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempting to get system config...\nFound existing system config\n");
    EXPECT_EQ(system_rows(), 1);
}

TEST_F(AccountKeyTest, TwoFirstCallersAtOnceMakeOneRow) {
    std::vector<std::thread> callers;
    std::vector<std::string> ids(6);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        callers.emplace_back([&, i] {
            auto conn = db::get_connection();
            ASSERT_TRUE(conn);
            auto row = secure_store::get_or_create_system_config(conn->get());
            ASSERT_TRUE(row) << row.error();
            ids[i] = row->id.value_or("");
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(system_rows(), 1);
    for (const std::string& id : ids) EXPECT_EQ(id, ids[0]);
}

TEST_F(AccountKeyTest, ReportsAFailedInsertWithTheStoreMessage) {
    ASSERT_TRUE(conn().execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON system BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
    checkout_.reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(secure_store::get_or_create_system_config(app()).error(), "Failed to create system config: disk says no");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error creating system config: disk says no\n"),
              std::string::npos);
    // The lookups treat an unreadable row as holding no key.
    EXPECT_EQ(secure_store::get_system_account_key(app()), "");
    EXPECT_EQ(secure_store::current_user_key(app()), "current_user");
}

TEST_F(AccountKeyTest, ALookupWithoutAPoolOrConnectionFailsWithTheStateTexts) {
    core::Runtime runtime;
    platform::HeadlessShell bare(runtime, platform::PathOptions{data_dir(), std::nullopt});
    EXPECT_EQ(secure_store::get_or_create_system_config(bare.app()).error(), "Failed to get pool state");
    auto busy = pool_->get();  // the start-up pool's only connection
    ASSERT_TRUE(busy);
    auto quick = db::Pool::create(pool_->path(), db::PoolOptions{1, std::chrono::milliseconds(50), true, {}});
    ASSERT_TRUE(quick);
    auto held = (*quick)->get();
    platform::HeadlessShell starved(runtime, platform::PathOptions{data_dir(), std::nullopt});
    starved.states().manage<db::Pool>(*quick);
    EXPECT_EQ(secure_store::get_or_create_system_config(starved.app()).error(), "Couldn't get db connection");
}

TEST_F(AccountKeyTest, AnswersTheKeyInEachShapeFromTheRecordedKeyThenTheSystemRow) {
    struct Case {
        const char* what;
        std::optional<std::string> recorded;
        std::optional<std::string> system;
        std::optional<std::string> current;  // nothing: "No license key found"
        std::string user_key;
        std::string system_key;
    };
    const Case cases[] = {
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, "current_user", ""},
        {"recorded with blanks", "  REC-KEY-1 ", "SYS", "  REC-KEY-1 ", "REC-KEY-1", "SYS"},
        {"blank recorded, system key", "   ", "SYS-KEY", "SYS-KEY", "SYS-KEY", "SYS-KEY"},
        {"empty system key", std::nullopt, "", std::nullopt, "current_user", ""},
        {"blank system key", std::nullopt, "   ", std::nullopt, "current_user", "   "},
        {"quoted system key", std::nullopt, "\"ABC\"", "\"ABC\"", "ABC", " ABC "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.recorded) {
            ASSERT_TRUE(secure_store::record_account_key(app(), *c.recorded));
        } else {
            ASSERT_TRUE(secure_store::delete_encrypted_file(data_dir(), secure_store::kRecordedKeyEntry));
        }
        set_system_key(c.system);
        testing::internal::CaptureStdout();
        const auto current = secure_store::get_current_account_key(app());
        testing::internal::GetCapturedStdout();
        if (c.current) {
            EXPECT_EQ(current.value_or("<error>"), *c.current);
        } else {
            EXPECT_EQ(current.error(), "No license key found");
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(secure_store::current_user_key(app()), c.user_key);
        EXPECT_EQ(secure_store::get_system_account_key(app()), c.system_key);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(AccountKeyTest, LookupLogsOnlyTheLastFourCharactersOfTheKey) {
    struct Case {
        std::optional<std::string> recorded;
        std::optional<std::string> system;
        const char* line;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOP", std::nullopt, "✅ Found license key from session: ...MNOP\n"},
        {"ABCDE", std::nullopt, "✅ Found license key from session: ...BCDE\n"},
        {"ABCD", std::nullopt, "✅ Found license key from session: ...\n"},
        {std::nullopt, "SYSTEMKEY-12345", "✅ Found license key from system config: ...2345\n"},
        {std::nullopt, std::nullopt, "❌ No license key found in any location\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.recorded) {
            ASSERT_TRUE(secure_store::record_account_key(app(), *c.recorded));
        } else {
            ASSERT_TRUE(secure_store::delete_encrypted_file(data_dir(), secure_store::kRecordedKeyEntry));
        }
        set_system_key(c.system);
        testing::internal::CaptureStdout();
        (void)secure_store::lookup_account_key(app());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // Never the whole key.
        if (c.recorded) {
            EXPECT_EQ(out.find(*c.recorded), std::string::npos);
        }
        if (c.system) {
            EXPECT_EQ(out.find(*c.system), std::string::npos);
        }
    }
}

TEST_F(AccountKeyTest, TheRecordedKeyIsBoundToTheMachineAndOutOfReachOfTheCommandForms) {
    ASSERT_TRUE(secure_store::record_account_key(app(), "KEY-42"));
    EXPECT_EQ(secure_store::recorded_account_key(app()), "KEY-42");
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "account/recorded_account_key").error(), "Invalid file name");
    // Another machine identity: the entry no longer opens, which counts as no key.
    core::override_machine_identity(std::string("another-machine"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(secure_store::recorded_account_key(app()), std::nullopt);
    testing::internal::GetCapturedStderr();
}

}  // namespace
