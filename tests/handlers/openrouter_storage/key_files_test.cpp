// The cached OpenRouter key files through the dispatcher on a real data folder: sealed on disk,
// private, answered clear; duplicates skipped; the clear commands and their counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "handlers/openrouter_storage/key_files.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using handlers::openrouter_storage::openrouter_key_file_name;

// Reads the whole file as bytes. A file that is missing gives an empty text and no error, so a
// check that something is absent needs a second check that the file has content.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first and replaces any older content. The stream closes at the end of
// the statement, so a command run next sees the full text.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Only the address and the key vary; the limits are fixed, and the 10 is looked for again when the
// key is read back.
core::Json save_args(const std::string& email, const std::string& key) {
    return {{"userEmail", email}, {"apiKey", key}, {"userType", "teacher"}, {"monthlyLimit", 100}, {"dailyLimit", 10}};
}

class OpenRouterKeyFiles : public ::testing::Test {
protected:
    // Only works out the path. The folder does not exist until a test or a command makes it, which
    // the clearing test depends on.
    fs::path config() const { return app_.data_dir() / "user" / "config"; }

    testkit::TestApp app_;
};

TEST(OpenRouterKeyFileName, MapsEveryAtSignAndFullStop) {
    // An at sign becomes "_at_" and a full stop "_", at each place they occur and not only the
    // first.
    EXPECT_EQ(openrouter_key_file_name("first.middle.last@school.example.org"),
              "openrouter_key_first_middle_last_at_school_example_org.json");
    EXPECT_EQ(openrouter_key_file_name("a@b@c"), "openrouter_key_a_at_b_at_c.json");
}

TEST_F(OpenRouterKeyFiles, KeepsTheKeySealedOnDiskAndAnswersItClear) {
    const std::string key = "sk-or-v1-canary-4411";
    core::Result<core::Json> saved = app_.invoke("save_openrouter_api_key", save_args("ann.lee@x.org", key));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "OpenRouter API key saved successfully");

    const fs::path file = config() / "openrouter_key_ann_lee_at_x_org.json";
    // One save writes two files, the user's own and a shared one, and both must meet the same
    // rules.
    for (const fs::path& written : {file, config() / "openrouter_api_key.txt"}) {
        const std::string text = read_text(written);
        EXPECT_EQ(text.find(key), std::string::npos) << written;
        // Also shows that the file was there: an empty text would pass the check above.
        EXPECT_NE(text.find("dzsealed:v1:"), std::string::npos) << written;
        // Exactly read and write for the owner; a further bit for group or others fails too.
        EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    const core::Json on_disk = core::parse_json(read_text(file)).value();
    std::vector<std::string> keys;
    for (const auto& item : on_disk.items()) keys.push_back(item.key());
    // The order of the keys counts. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(keys, (std::vector<std::string>{"user_email", "api_key", "user_type", "monthly_limit", "daily_limit",
                                              "monthly_usage", "last_synced", "created_at"}));
    EXPECT_TRUE(on_disk["last_synced"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(on_disk["monthly_usage"], 0);

    core::Result<core::Json> read = app_.invoke("get_openrouter_api_key", {{"userEmail", "ann.lee@x.org"}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["api_key"], key);
    EXPECT_EQ((*read)["daily_limit"], 10);

    // Saving the same key again must leave the file alone byte for byte; even a newer last_synced
    // would show.
    const std::string before = read_text(file);
    EXPECT_EQ(*app_.invoke("save_openrouter_api_key", save_args("ann.lee@x.org", key)), "Key already cached");
    EXPECT_EQ(read_text(file), before);
    // A different key for the same user is no duplicate and replaces the old one.
    EXPECT_EQ(*app_.invoke("save_openrouter_api_key", save_args("ann.lee@x.org", "sk-or-new")),
              "OpenRouter API key saved successfully");
    EXPECT_EQ((*app_.invoke("get_openrouter_api_key", {{"userEmail", "ann.lee@x.org"}}))["api_key"], "sk-or-new");
}

TEST_F(OpenRouterKeyFiles, ReadsAKeyWrittenInTheClearAndReportsBrokenFiles) {
    const fs::path file = config() / openrouter_key_file_name("old@x.org");
    // A file with an unsealed key, and without the limits and dates, is still readable.
    write_text(file, R"({"user_email":"old@x.org","api_key":"sk-or-clear"})");
    EXPECT_EQ((*app_.invoke("get_openrouter_api_key", {{"userEmail", "old@x.org"}}))["api_key"], "sk-or-clear");

    write_text(file, "{not json");
    core::Result<core::Json> broken = app_.invoke("get_openrouter_api_key", {{"userEmail", "old@x.org"}});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Failed to parse cached API key: ")) << broken.error();
    // A broken file fails a read but not a save: it is not taken for a duplicate and is replaced.
    EXPECT_EQ(*app_.invoke("save_openrouter_api_key", save_args("old@x.org", "sk-or-clear")),
              "OpenRouter API key saved successfully");

    EXPECT_EQ(app_.invoke("get_openrouter_api_key", {{"userEmail", "none@x.org"}}).error(), "No cached API key found");
}

TEST_F(OpenRouterKeyFiles, ClearsOneUserOrEveryCachedFile) {
    // Has to come first, while the folder is still missing. An existing but empty folder gives a
    // different text, and neither case is an error.
    EXPECT_EQ(*app_.invoke("clear_all_openrouter_cache"), "No cache directory found");
    fs::create_directories(config());
    EXPECT_EQ(*app_.invoke("clear_all_openrouter_cache"), "No cached OpenRouter files found to clear");
    EXPECT_EQ(*app_.invoke("clear_openrouter_api_key", {{"userEmail", "a@x.org"}}), "No API key found to clear");

    // The user has no file of their own here, yet clearing that user also removes the shared file
    // and counts as a success.
    write_text(config() / "openrouter_api_key.txt", "sk-legacy");
    EXPECT_EQ(*app_.invoke("clear_openrouter_api_key", {{"userEmail", "a@x.org"}}),
              "OpenRouter API key cleared successfully");
    EXPECT_FALSE(fs::exists(config() / "openrouter_api_key.txt"));

    ASSERT_TRUE(app_.invoke("save_openrouter_api_key", save_args("a@x.org", "sk-a")));
    ASSERT_TRUE(app_.invoke("save_openrouter_api_key", save_args("b@x.org", "sk-b")));
    // Not a key file, so it has to survive the clearing.
    write_text(config() / "other.json", "{}");
    // Two users' files and the one shared file that both saves wrote make 3.
    EXPECT_EQ(*app_.invoke("clear_all_openrouter_cache"), "Successfully cleared 3 cached OpenRouter files");
    EXPECT_TRUE(fs::exists(config() / "other.json"));
    EXPECT_FALSE(fs::exists(config() / openrouter_key_file_name("a@x.org")));
}

}  // namespace
