// The organizer's task file: file names per account key, reading and writing tasks with their
// optional fields, reminder ids under both keys, and the failures of a bad file.
#include "handlers/organizer/organizer_tasks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/temp_dir.h"
#include "secure_store/account_key.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace org = handlers::organizer;

// No key, an empty one and one of blanks share the default file. Any other key gives 32 hex
// digits, two for each of the 16 bytes kept.
TEST(OrganizerFileName, IsAHashOfTheKeyOrDefault) {
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                                     std::optional<std::string>(" \t ")}) {
        EXPECT_EQ(org::organizer_file_name(blank), "organizer_tasks_default.json");
    }
    // SHA-256("ABCD-1234-efgh-5678-XYZ"), first 16 bytes.
    const std::string name = org::organizer_file_name("ABCD-1234-efgh-5678-XYZ");
    EXPECT_EQ(name, "organizer_tasks_ea1f774c04a8a46ba8917de9c98f2c31.json");
    // The keys differ only in their last letter, which the former naming cut off: both would have
    // given ABCD1234efgh5678 and so shared one file.
    EXPECT_NE(org::organizer_file_name("ABCD-1234-efgh-5678-XYY"), name);
}

// These names must stay exactly as they were, because a file from an older version can only be
// found and renamed if its name is worked out in the same way.
TEST(OrganizerFileName, FormerNamesKeptTheFirstSixteenLettersAndDigits) {
    struct Case {
        std::string key;
        std::string expected;
    };
    // In the first key the hyphens are dropped before counting, so the cut falls after 5678 and
    // XYZ is lost. Slashes, dots and blanks disappear too. A key without any letter or digit
    // leaves the name empty after the underscore and does not become "default". Letters and digits
    // outside ASCII are kept.
    const std::vector<Case> cases = {
        {"ABCD-1234-efgh-5678-XYZ", "organizer_tasks_ABCD1234efgh5678.json"},
        {"a b/c\\d..e", "organizer_tasks_abcde.json"},
        {"--!!", "organizer_tasks_.json"},
        {"Schlüssel-ß-٣", "organizer_tasks_Schlüsselß٣.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(org::former_organizer_file_name(c.key), c.expected);
    }
}

// Calls load_tasks and save_tasks directly, without an app. file() repeats the path they form from
// data_ and name_, so the tests can look at the raw bytes or plant bad ones.
class OrganizerTasksTest : public ::testing::Test {
protected:
    fs::path file() const { return data_ / "user" / "organizer_tasks_default.json"; }
    testkit::TempDir temp_;
    // Initialised from temp_, so it must stay declared after it. The folder itself is not created,
    // which lets the tests see what loading and saving create on their own.
    fs::path data_ = temp_.path() / "data";
    const std::string name_ = "organizer_tasks_default.json";
};

TEST_F(OrganizerTasksTest, NoFileGivesEmptyListAndCreatesNothing) {
    const auto tasks = org::load_tasks(data_, name_);
    ASSERT_TRUE(tasks) << tasks.error();
    EXPECT_TRUE(tasks->empty());
    // Loading must not leave folders behind: a missing file is a normal state and not something to
    // repair.
    EXPECT_FALSE(fs::exists(data_ / "user"));
}

TEST_F(OrganizerTasksTest, EmptyListRoundTrips) {
    // Saving creates the missing folders. An empty list is written as "[]" because an empty file
    // would count as damaged on the next load.
    ASSERT_TRUE(org::save_tasks(data_, name_, {}));
    EXPECT_EQ(testkit::read_file(file()), "[]");
    EXPECT_TRUE(org::load_tasks(data_, name_)->empty());
}

TEST_F(OrganizerTasksTest, OptionalFieldsComeBackNullAndExtraKeysAreDropped) {
    // Gives the four required fields and one unknown key. The unknown key is no error; it is
    // simply not carried over.
    const auto task = org::OrganizerTask::from_json(
        {{"id", "1"}, {"title", "T"}, {"date", "2026-03-29"}, {"completed", false}, {"colour", "red"}});
    ASSERT_TRUE(task) << task.error();
    ASSERT_TRUE(org::save_tasks(data_, name_, {*task}));
    const core::Json written = nlohmann::json::parse(testkit::read_file(file()));
    // Nine members are written although only four known ones were given. Unset fields such as
    // description are written as null instead of being left out, and a kept "colour" would make it
    // ten.
    EXPECT_EQ(written[0].size(), 9u);
    EXPECT_FALSE(written[0].contains("colour"));
    EXPECT_TRUE(written[0]["description"].is_null());
    EXPECT_TRUE(written[0]["reminder"].is_null());
    EXPECT_NE(testkit::read_file(file()).find("\n  {\n    \"id\": \"1\""), std::string::npos);  // indented by two
    const auto loaded = org::load_tasks(data_, name_);
    ASSERT_TRUE(loaded);
    // Compared through to_json, which covers all written fields at once.
    EXPECT_EQ(loaded->at(0).to_json(), task->to_json());
}

// The reminder id is read from either spelling and written under both, so a reader that knows just
// one of them finds it.
TEST_F(OrganizerTasksTest, ReminderIdSurvivesUnderEitherKey) {
    const core::Json base = {{"id", "1"}, {"title", "T"}, {"date", "d"}, {"completed", true}};
    core::Json camel = base;
    camel["notificationId"] = "task_1_100";
    core::Json both = camel;
    // When both spellings are present and differ, notificationId wins and "older" is lost.
    both["notification_id"] = "older";
    for (const core::Json& json : {camel, both}) {
        const auto task = org::OrganizerTask::from_json(json);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->notification_id, "task_1_100");
        ASSERT_TRUE(org::save_tasks(data_, name_, {*task}));
        const core::Json reloaded = org::load_tasks(data_, name_)->at(0).to_json();
        EXPECT_EQ(reloaded["notificationId"], "task_1_100");
        EXPECT_EQ(reloaded["notification_id"], "task_1_100");
    }
}

// Only a missing file means an empty list. A file that exists but does not hold a valid list is an
// error, because treating it as empty would let the next save wipe out the tasks.
TEST_F(OrganizerTasksTest, BadFilesAreParseErrorsAndStayAsTheyAre) {
    // Together the rows show that there is no partial reading: one bad task fails the whole list,
    // a numeric id is not turned into text, and nothing may follow the closing bracket.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty file", ""},
        {"object", "{}"},
        {"task without completed", R"([{"id":"1","title":"T","date":"d"}])"},
        {"wrong type", R"([{"id":1,"title":"T","date":"d","completed":false}])"},
        {"text after the array", "[] x"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        testkit::write_file(file(), content);
        const auto tasks = org::load_tasks(data_, name_);
        ASSERT_FALSE(tasks);
        EXPECT_TRUE(tasks.error().starts_with("Failed to parse tasks: ")) << tasks.error();
        // The failed load must not have rewritten, emptied or repaired the file.
        EXPECT_EQ(testkit::read_file(file()), content);
    }
}

TEST_F(OrganizerTasksTest, UnreadableFileIsAReadError) {
    // The path exists, so it must not be taken for the missing file that gives an empty list.
    fs::create_directories(file());  // a folder where the file should be
    const auto tasks = org::load_tasks(data_, name_);
    ASSERT_FALSE(tasks);
    EXPECT_TRUE(tasks.error().starts_with("Failed to read tasks: ")) << tasks.error();
    // The byte 0xFF never occurs in valid UTF-8. Such content is reported as a read failure,
    // before any JSON parsing, unlike the cases of the test above.
    testkit::write_file(data_ / "user" / "x.json", "[\xff]");
    EXPECT_TRUE(org::load_tasks(data_, "x.json").error().starts_with("Failed to read tasks: "));
}

TEST(OrganizerCommands, SaveAndGetThroughTheCommandsWithNoAccountKey) {
    testkit::TestApp app;
    // No account key was recorded for this app, so the commands use the default file name, which
    // the check after the save confirms.
    EXPECT_EQ(*app.invoke("get_organizer_tasks"), core::Json::array());
    const core::Json task = {{"id", "1"}, {"title", "T"}, {"date", "d"}, {"completed", false}, {"notificationId", "n"}};
    ASSERT_TRUE(app.invoke("save_organizer_tasks", {{"tasks", {task}}}));
    EXPECT_TRUE(fs::exists(app.data_dir() / "user" / "organizer_tasks_default.json"));
    EXPECT_EQ((*app.invoke("get_organizer_tasks"))[0]["notificationId"], "n");

    // A task with nothing but an id fails while the arguments are converted, so the error names
    // the argument and the command instead of the task file.
    const auto refused = app.invoke("save_organizer_tasks", {{"tasks", {{{"id", "1"}}}}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `tasks` for command `save_organizer_tasks`")) << refused.error();
}

// The file of an older version carried the key's first characters in its name: it is renamed on
// first use, and no file of the organizer names the key afterwards.
TEST(OrganizerCommands, AFileNamedWithTheKeyItselfIsRenamedOnFirstUse) {
    testkit::TestApp app;
    const std::string key = "CANARY-KEY-0123-4567";
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), key));
    fs::create_directories(app.data_dir() / "user");
    // The old name for this key: CANARY, KEY, 0123 and 456 make sixteen characters, so the final 7
    // is cut off.
    const fs::path former = app.data_dir() / "user" / "organizer_tasks_CANARYKEY0123456.json";
    testkit::write_file(former, R"([{"id":"1","title":"T","date":"d","completed":false}])");

    // Reading alone is enough for the rename, and the tasks in the old file must come through it.
    EXPECT_EQ((*app.invoke("get_organizer_tasks"))[0]["title"], "T");
    EXPECT_FALSE(fs::exists(former));
    // Saves once more before the search, so that a save which still used the old name would be
    // caught as well.
    ASSERT_TRUE(app.invoke("save_organizer_tasks", {{"tasks", core::Json::array()}}));
    for (const auto& entry : fs::recursive_directory_iterator(app.data_dir())) {
        // Looks at the names of all files and folders below the data folder, not at their content.
        EXPECT_EQ(entry.path().filename().string().find("CANARY"), std::string::npos) << entry.path();
    }
    const fs::path current = app.data_dir() / "user" / org::organizer_file_name(key);
    EXPECT_EQ(testkit::read_file(current), "[]");
    // The mask leaves the permission bits only. They must be exactly read and write for the owner,
    // with nothing for group or others.
    EXPECT_EQ(fs::status(current).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
