// The setup-state file and the profile file, read and written as the commands do.
#include "handlers/account/setup_and_profile.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "secure_store/app_fixture.h"

namespace {

using secure_store_test::AppTest;
namespace fs = std::filesystem;

// Adds nothing to AppTest; it gives these tests a suite name of their own. The app and its data
// directory come from the base.
class SetupAndProfileTest : public AppTest {};

// The reader does not check that the file holds JSON: readable text comes back unchanged. The
// default stands in when the file is missing, is not valid UTF-8 or is not a regular file.
TEST_F(SetupAndProfileTest, AnswersTheSetupStateFileAsItIsOrTheExactDefault) {
    EXPECT_EQ(handlers::account::get_setup_complete_state(app()).value(),
              R"({"assets_processed": false, "medium_onnx": false, "fm_folder": false, "tutorials": false})");
    const fs::path file = data_dir() / "user" / "resources" / "setup_state.txt";
    fs::create_directories(file.parent_path());
    for (const std::string& text : {std::string("not json at all"), std::string(R"({"assets_processed":true})")}) {
        // Each write truncates the file and closes it at the end of the statement, so the read
        // that follows sees just this text.
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_EQ(handlers::account::get_setup_complete_state(app()).value(), text);
    }
    // The bytes 0xff and 0xfe never occur in UTF-8, so this content could not be passed on as a
    // JSON string.
    std::ofstream(file, std::ios::binary) << "\xff\xfe";
    EXPECT_EQ(handlers::account::get_setup_complete_state(app()).value(), handlers::account::kDefaultSetupState);
    // A pipe in its place is not opened (opening it would wait for a writer).
    fs::remove(file);
    // mkfifo fails if the name is taken, which is why the old file is removed first.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(handlers::account::setup_complete_state(data_dir()), handlers::account::kDefaultSetupState);
}

// An empty profile is still a profile: after saving "" the answer is an optional holding an empty
// string, while nullopt means that nothing was ever saved. The double space in the first text
// would be lost if the profile were parsed and written again.
TEST_F(SetupAndProfileTest, KeepsTheProfileTextByteForByte) {
    EXPECT_EQ(handlers::account::get_duzive_profile(app()).value(), std::nullopt);
    for (const std::string& text : {std::string(R"({"role": "teacher",  "grades": [3, 4]})"), std::string(),
                                   std::string("not json, kept anyway")}) {
        ASSERT_TRUE(handlers::account::save_duzive_profile(app(), text));
        EXPECT_EQ(handlers::account::get_duzive_profile(app()).value(), std::optional<std::string>(text));
    }
    const fs::path file = data_dir() / "duzive" / "duzive_profile.json";
    // The mask keeps the permission bits and the comparison is exact, so any right for group or
    // others fails the test.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Reading fails with the same message as saving, so the read also makes the folder when it is
// missing.
TEST_F(SetupAndProfileTest, ReportsAProfileFolderThatCannotBeMade) {
    std::ofstream(data_dir() / "duzive") << "a file where the folder belongs";
    EXPECT_EQ(handlers::account::get_duzive_profile(app()).error(), "Failed to create duzive directory: Not a directory");
    EXPECT_EQ(handlers::account::save_duzive_profile(app(), "{}").error(), "Failed to create duzive directory: Not a directory");
}

}  // namespace
