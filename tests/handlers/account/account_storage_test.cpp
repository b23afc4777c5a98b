// The account storage commands through the dispatcher, as the web interface calls them: answers,
// argument reading, and the files they leave in the data directory.
#include "handlers/account/account_storage.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "kit/test_app.h"
#include "main/owner_hooks.h"
#include "core/zip_archive.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;
using core::Json;

// Both calls go to one app, so the test shows that the id is the same from call to call, not that
// it survives a restart. The file check shows where the id is kept: a single file at the top of
// the data directory.
TEST(AccountCommands, AnswerTheDeviceIdAndKeepItStable) {
    testkit::TestApp app;
    const auto id = app.invoke("get_machine_id");
    // An ASSERT, because the next lines dereference the result; a failed call ends the test here
    // and prints its own error.
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(id->is_string());
    EXPECT_TRUE(id->get<std::string>().starts_with("duzive-"));
    EXPECT_EQ(app.invoke("get_machine_id").value(), *id);
    EXPECT_TRUE(fs::exists(app.data_dir() / "device_id.txt.enc"));
}

// One file is taken through its whole life in one app: write, read, delete, and a read after the
// delete. The commands that have nothing to tell answer JSON null rather than true or an empty
// object.
TEST(AccountCommands, SaveReadAndDeleteAnEncryptedJsonFile) {
    testkit::TestApp app;
    const Json data = Json::parse(R"({"z":[1,{"b":true}],"a":"ü"})");
    EXPECT_EQ(app.invoke("encrypt_json_file_command", {{"filename", "notes.json"}, {"data", data}}).value(), Json(nullptr));
    // Comparing the dumped texts checks the member order too. The key z stands before a on
    // purpose, so a store that sorted its keys would answer a different text, and the ü shows that
    // non-ASCII text survives.
    EXPECT_EQ(app.invoke("decrypt_json_file_command", {{"filename", "notes.json"}}).value().dump(), data.dump());
    // An explicit null is data like any other and is accepted. Leaving the key data out is an
    // error, as the first case of the next test shows.
    EXPECT_EQ(app.invoke("encrypt_json_file_command", {{"filename", "null.json"}, {"data", nullptr}}).value(), Json(nullptr));
    EXPECT_EQ(app.invoke("delete_encrypted_file_command", {{"filename", "notes.json"}}).value(), Json(nullptr));
    // Reading a file that is no longer there is not an error: it answers null.
    EXPECT_EQ(app.invoke("decrypt_json_file_command", {{"filename", "notes.json"}}).value(), Json(nullptr));
}

// The web interface receives these texts as they are, so they are compared whole. The argument is
// named as the caller sends it, for example profileJson.
TEST(AccountCommands, RefuseBadArgumentsAndUnsafeNames) {
    testkit::TestApp app;
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // The cases cover a missing key, a value of the wrong type and a name that is refused. The
    // name cases do pass argument reading and fail afterwards, hence their short message without a
    // command name; an empty name and a name with a slash in the middle are refused just like one
    // that climbs with dots.
    const Case cases[] = {
        {"encrypt_json_file_command", {{"filename", "x"}},
         "invalid args `data` for command `encrypt_json_file_command`: command encrypt_json_file_command missing "
         "required key data"},
        {"decrypt_json_file_command", Json::object(),
         "invalid args `filename` for command `decrypt_json_file_command`: command decrypt_json_file_command "
         "missing required key filename"},
        {"delete_encrypted_file_command", {{"filename", 5}},
         "invalid args `filename` for command `delete_encrypted_file_command`: invalid type: integer `5`, expected "
         "a string"},
        {"decrypt_json_file_command", {{"filename", "../../etc/passwd"}}, "Invalid file name"},
        {"encrypt_json_file_command", {{"filename", "a/b"}, {"data", 1}}, "Invalid file name"},
        {"delete_encrypted_file_command", {{"filename", ""}}, "Invalid file name"},
        {"save_duzive_profile", Json::object(),
         "invalid args `profileJson` for command `save_duzive_profile`: command save_duzive_profile missing required "
         "key profileJson"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(app.invoke(c.command, c.args).error(), c.error);
    }
}

// A new app already has a system row. Values that are not set are present as null instead of being
// left out, so a caller may rely on all the keys being there.
TEST(AccountCommands, AnswerTheSystemRowWithThePasswordNeverShown) {
    testkit::TestApp app;
    const auto row = app.invoke("get_system_config");
    ASSERT_TRUE(row) << row.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : row->items()) keys.push_back(key);
    // The vectors are compared in order, so adding, dropping or moving a member of the row fails
    // here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "machine_id", "version", "verified", "preference", "initial",
                                              "email", "password", "license_key"}));
    EXPECT_TRUE(core::is_uuid((*row)["id"].get<std::string>()));
    EXPECT_EQ((*row)["version"], "1.0.0");
    // The flags are the strings "false" and "true", not JSON booleans. Code that tests them for
    // truth would take "false" as set.
    EXPECT_EQ((*row)["verified"], "false");
    EXPECT_EQ((*row)["initial"], "true");
    for (const char* key : {"machine_id", "preference", "email", "password", "license_key"}) {
        EXPECT_TRUE((*row)[key].is_null()) << key;
    }
    // The same id on a second call shows that the row is stored: one made up for each call would
    // carry a new UUID.
    EXPECT_EQ(app.invoke("get_system_config").value()["id"], (*row)["id"]);
}

// Having no session is a normal state for these commands. Each gives an answer instead of an
// error, even the logout, which has nothing to end.
TEST(AccountCommands, AnswerSessionStateWithoutASession) {
    testkit::TestApp app;
    EXPECT_EQ(app.invoke("check_session_validity").value(), Json(false));
    EXPECT_EQ(app.invoke("get_secure_session_info").value().dump(),
              R"({"is_valid":false,"message":"No valid session found"})");
    EXPECT_EQ(app.invoke("logout_secure_session").value(), Json(nullptr));
    EXPECT_EQ(app.invoke("migrate_to_secure_session").value().dump(),
              R"({"migrated":false,"message":"No old session found to migrate"})");
}

// The state, the profile and the model selection are answered as text for the caller to parse, not
// as JSON objects; the spaces in the setup state are part of the expected string. Absence differs
// between the commands: a missing profile is JSON null, a missing model selection is the
// four-letter string "null".
TEST(AccountCommands, AnswerSetupStateProfileAndModelSelection) {
    testkit::TestApp app;
    EXPECT_EQ(app.invoke("get_setup_complete_state").value(),
              R"({"assets_processed": false, "medium_onnx": false, "fm_folder": false, "tutorials": false})");
    EXPECT_EQ(app.invoke("get_duzive_profile").value(), Json(nullptr));
    EXPECT_EQ(app.invoke("save_duzive_profile", {{"profileJson", R"({"role":"teacher"})"}}).value(), Json(nullptr));
    EXPECT_EQ(app.invoke("get_duzive_profile").value(), R"({"role":"teacher"})");
    EXPECT_EQ(app.invoke("get_selected_ai_model").value(), "null");
}

// The archive is built from a real folder, uploaded, and followed to two ends: the extracted files
// and the call that hands the folder on for indexing.
TEST(AccountCommands, UploadABundleAndHandItToTheProjectsIndexer) {
    testkit::TestApp app;
    const fs::path staging = app.temp().path() / "assets_V6";
    fs::create_directories(staging / "stickers");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is zipped.
    std::ofstream(staging / "stickers" / "star.svg") << "<svg/>";
    const fs::path bundle = app.temp().path() / "bundle.zip";
    ASSERT_TRUE(core::zip_directory(staging, bundle));

    // The hook writes to this vector by reference, so it may run only while the test body does. It
    // has to be in place before the upload, which looks for the indexer among the app's states.
    std::vector<std::string> indexed;
    auto hooks = std::make_shared<app::OwnerHooks>();
    hooks->index_bundle_folder = [&](const std::string& folder, platform::AppHandle) { indexed.push_back(folder); };
    app.shell().states().replace<app::OwnerHooks>(hooks);
    const auto answer = app.invoke("upload_bundle", {{"bundlePath", bundle.string()}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Bundle processed successfully");
    const fs::path destination = app.data_dir() / "user" / "resources" / "imported_bundles";
    // The files land directly under imported_bundles, with no assets_V6 folder between.
    EXPECT_TRUE(fs::exists(destination / "stickers" / "star.svg"));
    // Comparing the whole vector shows that the hook ran exactly once, before the command
    // answered, and got the extracted folder rather than the archive's path.
    EXPECT_EQ(indexed, std::vector<std::string>{destination.string()});

    EXPECT_EQ(app.invoke("upload_bundle", {{"bundlePath", (app.temp().path() / "missing.zip").string()}}).error(),
              "Failed to extract bundle: No such file");
}

}  // namespace
