// Setup state, the profile file and the signed-in local profile's id.
#include "secure_store/local_state.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/private_files.h"

namespace {

using secure_store_test::AppTest;
namespace fs = std::filesystem;

class LocalStateTest : public AppTest {};

TEST_F(LocalStateTest, AnswersTheSetupStateFileAsItIsOrTheExactDefault) {
    EXPECT_EQ(secure_store::get_setup_complete_state(app()).value(),
              R"({"assets_processed": false, "medium_onnx": false, "fm_folder": false, "tutorials": false})");
    const fs::path file = data_dir() / "user" / "resources" / "setup_state.txt";
    fs::create_directories(file.parent_path());
    for (const std::string& text : {std::string("not json at all"), std::string(R"({"assets_processed":true})")}) {
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_EQ(secure_store::get_setup_complete_state(app()).value(), text);
    }
    std::ofstream(file, std::ios::binary) << "\xff\xfe";
    EXPECT_EQ(secure_store::get_setup_complete_state(app()).value(), secure_store::kDefaultSetupState);
}

TEST_F(LocalStateTest, KeepsTheProfileTextByteForByte) {
    EXPECT_EQ(secure_store::get_duzive_profile(app()).value(), std::nullopt);
    for (const std::string& text : {std::string(R"({"role": "teacher",  "grades": [3, 4]})"), std::string(),
                                   std::string("not json, kept anyway")}) {
        ASSERT_TRUE(secure_store::save_duzive_profile(app(), text));
        EXPECT_EQ(secure_store::get_duzive_profile(app()).value(), std::optional<std::string>(text));
    }
    const fs::path file = data_dir() / "duzive" / "duzive_profile.json";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LocalStateTest, ReportsAProfileFolderThatCannotBeMade) {
    std::ofstream(data_dir() / "duzive") << "a file where the folder belongs";
    EXPECT_EQ(secure_store::get_duzive_profile(app()).error(), "Failed to create duzive directory: Not a directory");
    EXPECT_EQ(secure_store::save_duzive_profile(app(), "{}").error(), "Failed to create duzive directory: Not a directory");
}

TEST_F(LocalStateTest, AnswersTheFirstSignedInProfileOrTen) {
    EXPECT_EQ(secure_store::get_logged_in_user_id(app()).value(), "10");
    ASSERT_TRUE(conn().execute_batch(
        "INSERT INTO users (id, name, is_logged_in) VALUES ('u1', 'A', 'false'), ('u2', 'B', 'true'), "
        "('u3', 'C', 'true');"));
    checkout_.reset();
    EXPECT_EQ(secure_store::get_logged_in_user_id(app()).value(), "u2");
}

}  // namespace
