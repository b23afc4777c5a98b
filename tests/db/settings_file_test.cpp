// The settings file app.db: reads, upserts, blank values, owners, and its four tables.
#include "db/settings_file.h"

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

using db::SettingGroup;

class SettingsFileTest : public testkit::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        std::filesystem::create_directories(data_dir());
    }

    std::string read(SettingGroup group, std::string_view owner) {
        auto value = db::read_setting(data_dir(), group, owner);
        if (!value) return "error: " + value.error();
        return value->value_or("<not set>");
    }

    db::Connection open() {
        auto conn = db::Connection::open(db::settings_file(data_dir()));
        EXPECT_TRUE(conn);
        return std::move(*conn);
    }
};

TEST_F(SettingsFileTest, FirstReadCreatesTheFileAndFindsNothing) {
    EXPECT_EQ(read(SettingGroup::LocalLlmServer, "current_user"), "<not set>");
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "app.db"));
    auto conn = open();
    EXPECT_EQ(dbtest::user_tables(conn), std::vector<std::string>{"llamacpp_configurations"});
}

TEST_F(SettingsFileTest, BlankAndNullValuesReadAsNotSet) {
    ASSERT_TRUE(db::write_setting(data_dir(), SettingGroup::SpeechToText, "blank", "   "));
    EXPECT_EQ(read(SettingGroup::SpeechToText, "blank"), "<not set>");
    auto conn = open();
    ASSERT_TRUE(conn.execute_batch("INSERT INTO parakeet_configurations VALUES ('null', NULL, 1)"));
    EXPECT_EQ(read(SettingGroup::SpeechToText, "null"), "<not set>");
}

TEST_F(SettingsFileTest, SharedRowKeepsTheOtherGroupAndSavingTwiceKeepsOneRow) {
    ASSERT_TRUE(db::write_setting(data_dir(), SettingGroup::LocalModelServer, "key", R"({"host":"a"})"));
    ASSERT_TRUE(db::write_setting(data_dir(), SettingGroup::ProviderSettings, "key", R"({"p":1})"));
    ASSERT_TRUE(db::write_setting(data_dir(), SettingGroup::ProviderSettings, "key", R"({"p":2})"));
    EXPECT_EQ(read(SettingGroup::LocalModelServer, "key"), R"({"host":"a"})");
    EXPECT_EQ(read(SettingGroup::ProviderSettings, "key"), R"({"p":2})");

    auto conn = open();
    EXPECT_EQ(dbtest::scalar(conn, "SELECT count(*) FROM ai_user_configurations"), "1");
    EXPECT_EQ(dbtest::scalar(conn, "SELECT typeof(updated_at) || '|' || (abs(updated_at - strftime('%s','now')) < 60) "
                                   "FROM ai_user_configurations"),
              "integer|1");
}

TEST_F(SettingsFileTest, SettingsSavedWithoutAnAccountStayUnderCurrentUser) {
    ASSERT_TRUE(db::write_setting(SettingGroup::LocalImageServer, db::kCurrentUserKey, R"({"steps":20})"));
    EXPECT_EQ(read(SettingGroup::LocalImageServer, "current_user"), R"({"steps":20})");
    EXPECT_EQ(read(SettingGroup::LocalImageServer, "account-key"), "<not set>");
    auto from_env = db::read_setting(SettingGroup::LocalImageServer, "current_user");
    ASSERT_TRUE(from_env);
    EXPECT_EQ(from_env->value_or(""), R"({"steps":20})");
}

TEST_F(SettingsFileTest, FileHoldsFourTablesAfterEveryGroup) {
    for (auto group : {SettingGroup::ProviderSettings, SettingGroup::LocalModelServer, SettingGroup::LocalLlmServer,
                       SettingGroup::LocalImageServer, SettingGroup::SpeechToText}) {
        ASSERT_TRUE(db::write_setting(data_dir(), group, "k", "{}"));
    }
    auto conn = open();
    EXPECT_EQ(dbtest::user_tables(conn), (std::vector<std::string>{"ai_user_configurations", "llamacpp_configurations",
                                                                   "parakeet_configurations", "sdcpp_configurations"}));
    EXPECT_EQ(dbtest::scalar(conn, "PRAGMA journal_mode"), "delete");
}

TEST_F(SettingsFileTest, FailuresCarryTheGroupsMessage) {
    const auto missing = data_dir() / "missing";
    auto read_failed = db::read_setting(missing, SettingGroup::ProviderSettings, "k");
    ASSERT_FALSE(read_failed);
    EXPECT_EQ(read_failed.error(), "Failed to open database for OpenAI config: unable to open database file");

    // A table of the same name with other columns makes the read fail.
    auto conn = open();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE sdcpp_configurations (license_key TEXT)"));
    auto bad_read = db::read_setting(data_dir(), SettingGroup::LocalImageServer, "k");
    ASSERT_FALSE(bad_read);
    EXPECT_EQ(bad_read.error(), "Failed to read sd config: no such column: sd_config");
    auto bad_write = db::write_setting(data_dir(), SettingGroup::LocalImageServer, "k", "{}");
    ASSERT_FALSE(bad_write);
    EXPECT_EQ(bad_write.error(), "Failed to save sd config: table sdcpp_configurations has no column named sd_config");
}

}  // namespace
