// The page's AI settings in app.db on a real data folder: sealed at rest, answered as given, the
// legacy openrouter.json migrated once; and the OpenRouter key window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/sqlite.h"
#include "handlers/openrouter_storage/openai_config.h"
#include "handlers/openrouter_storage/openrouter_site_settings.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;

// The tests drive the commands and then look into app.db over a connection of their own. This lets
// them see the sealed text and also plant rows that the commands would never write in that form.
class OpenAiConfig : public ::testing::Test {
protected:
    fs::path legacy() const { return app_.data_dir() / "user" / "config" / "openrouter.json"; }

    // Binary mode keeps line ends as given, so the migrated text can be compared byte for byte.
    // The stream is a temporary and closes at the end of its statement, so the file is complete
    // before the next command reads it.
    void write_legacy(const std::string& text) {
        fs::create_directories(legacy().parent_path());
        std::ofstream(legacy(), std::ios::binary) << text;
    }

    // Every (license_key, openai_config) row of app.db, as stored.
    std::vector<std::pair<std::string, std::string>> stored_rows() {
        std::vector<std::pair<std::string, std::string>> out;
        // Opens the file anew for each call and closes it on return, so no connection of the test
        // stays open while a command runs.
        auto conn = db::Connection::open(app_.data_dir() / "app.db");
        EXPECT_TRUE(conn) << conn.error();
        if (!conn) return out;
        // Preparing fails when the table does not exist, and the check below reports it. A NULL
        // config shows up as an empty text.
        auto stmt = conn->prepare("SELECT license_key, coalesce(openai_config, '') FROM ai_user_configurations");
        EXPECT_TRUE(stmt) << stmt.error();
        // The condition only guards against a failed prepare. The loop ends through the break,
        // once step finds no further row.
        while (stmt) {
            auto row = stmt->step();
            if (!row || !*row) break;
            out.emplace_back(stmt->column_text(0), stmt->column_text(1));
        }
        return out;
    }

    testkit::TestApp app_;
};

TEST_F(OpenAiConfig, AnswersEmptyWithoutSettingsAndKeepsOneSealedRowPerOwner) {
    EXPECT_EQ(*app_.invoke("get_openai_config"), "");
    // This relies on the read just before it, which creates the table without adding a row.
    EXPECT_TRUE(stored_rows().empty());  // the table exists now

    const std::string first = R"({"provider":"openrouter","apiKey":"sk-or-canary-1"})";
    const std::string second = R"({"provider":"openai","apiKey":"sk-canary-2"})";
    ASSERT_TRUE(app_.invoke("save_openai_config", {{"config", first}}));
    ASSERT_TRUE(app_.invoke("save_openai_config", {{"config", second}}));
    const auto rows = stored_rows();
    // The second save replaced the first: the owner name is fixed, so there is one row however
    // often the settings are saved.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "current_user");
    EXPECT_TRUE(rows[0].second.starts_with("dzsealed:v1:"));
    EXPECT_EQ(rows[0].second.find("canary"), std::string::npos);
    EXPECT_EQ(*app_.invoke("get_openai_config"), second);
}

TEST_F(OpenAiConfig, MigratesTheLegacyFileOverMissingOrBlankSettings) {
    // The line end is part of the test: the migrated settings must come back untrimmed.
    const std::string legacy_text = "{\"model\":\"openai/gpt-4o\"}\n";
    write_legacy(legacy_text);
    ASSERT_TRUE(app_.invoke("save_openai_config", {{"config", "   "}}));
    // Blanks are stored sealed, so they count as settings: only blanks in the clear (an earlier
    // installation's) are missing ones.
    EXPECT_EQ(*app_.invoke("get_openai_config"), "   ");
    {
        // The inner block closes this connection before the next command runs. The UPDATE goes
        // past the sealing and so leaves blanks in the clear, which a save through the command
        // cannot do.
        auto conn = db::Connection::open(app_.data_dir() / "app.db");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute("UPDATE ai_user_configurations SET openai_config = '   '"));
    }
    // This read does the migration: it takes the text from the file, stores it sealed and answers
    // it. The file is left where it is.
    EXPECT_EQ(*app_.invoke("get_openai_config"), legacy_text);
    EXPECT_TRUE(fs::exists(legacy()));
    const auto rows = stored_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].second.starts_with("dzsealed:v1:"));
    fs::remove(legacy());
    // With the file gone, the same answer can only come from the row in app.db.
    EXPECT_EQ(*app_.invoke("get_openai_config"), legacy_text);
}

TEST_F(OpenAiConfig, IgnoresABlankLegacyFileAndReadsClearSettingsOfAnEarlierInstall) {
    write_legacy(" \n\t ");
    EXPECT_EQ(*app_.invoke("get_openai_config"), "");
    // A file of nothing but white space is not taken over, so no row is written for it.
    EXPECT_TRUE(stored_rows().empty());
    {
        auto conn = db::Connection::open(app_.data_dir() / "app.db");
        ASSERT_TRUE(conn);
        // The read above has already created the table, so the INSERT can run. The value lacks the
        // sealing prefix and must be answered as it stands.
        ASSERT_TRUE(
            conn->execute("INSERT INTO ai_user_configurations (license_key, openai_config, updated_at) VALUES "
                          "('current_user', '{\"a\":1}', 0)"));
    }
    EXPECT_EQ(*app_.invoke("get_openai_config"), "{\"a\":1}");
}

TEST_F(OpenAiConfig, ReportsASettingsFileThatCannotBeOpened) {
    // SQLite cannot open a folder as a database. It has to be in place before the first settings
    // command, which would otherwise create a real file there.
    fs::create_directories(app_.data_dir() / "app.db");  // a folder in the file's place
    core::Result<core::Json> read = app_.invoke("get_openai_config");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Failed to open database for OpenAI config: ")) << read.error();
    core::Result<core::Json> saved = app_.invoke("save_openai_config", {{"config", "{}"}});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Failed to open database for OpenAI config: ")) << saved.error();
}

TEST_F(OpenAiConfig, OpensTheKeyPageInAWindowOfItsOwn) {
    // Must be set before the command runs, since the opened window is expected to show this
    // address instead of the default one.
    testkit::ScopedEnv page(std::string(handlers::openrouter_storage::kKeysPageUrlVariable),
                            std::string("https://keys.example/settings/keys"));
    core::Result<core::Json> opened = app_.invoke("open_openai_settings");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, nullptr);
    // The shell keeps the window under this label, and a missing entry would mean that no window
    // was opened.
    const auto state = app_.shell().window_state("openrouter-settings");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->url, "https://keys.example/settings/keys");
    EXPECT_EQ(state->title, "OpenRouter API Settings");
    // Size and script are read from the function that builds the options. The address given here
    // plays no part in these checks.
    const platform::WindowOptions options = handlers::openrouter_storage::settings_window_options("https://x/");
    EXPECT_EQ(options.width, 1000);
    EXPECT_EQ(options.height, 700);
    EXPECT_TRUE(options.init_script.empty());
}

}  // namespace
