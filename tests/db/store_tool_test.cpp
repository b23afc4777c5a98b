// dozezaviv-store, run as a child process, shows the rows a scenario wrote through the tables
// modules: one JSON object per row, the table's columns in table order.
#include <filesystem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db/tables_accounts.h"
#include "db/tables_assets.h"
#include "db/tables_projects.h"
#include "db_test_support.h"
#include "kit/child.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path tool_path() { return testkit::bin_dir().parent_path() / "tools" / "store" / "dozezaviv-store"; }

// Runs the tool on `data_dir` with the given command words.
core::ProcessOutput run_tool(const fs::path& data_dir, std::vector<std::string> command) {
    const fs::path tool = tool_path();
    EXPECT_TRUE(fs::exists(tool)) << tool << " is built with the project (ninja dozezaviv-store)";
    std::vector<std::string> argv{tool.string(), "--data-dir", data_dir.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    auto run = testkit::run_with_deadline(argv);
    if (!run) {
        ADD_FAILURE() << run.error();
        return {};
    }
    return *run;
}

class StoreToolTest : public dbtest::MigratedStoreTest {
protected:
    // The rows of `table` as the tool prints them.
    std::vector<core::Json> dump(const std::string& table) {
        auto run = run_tool(data_dir(), {"dump", table});
        std::vector<core::Json> rows;
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::size_t start = 0;
        while (start < run.out.size()) {
            const std::size_t end = run.out.find('\n', start);
            rows.push_back(*core::parse_json(run.out.substr(start, end - start)));
            start = end == std::string::npos ? run.out.size() : end + 1;
        }
        return rows;
    }
};

TEST_F(StoreToolTest, DumpShowsTheRowsAScenarioWrote) {
    db::NewProject args;
    args.name = "Field trip";
    args.sheet = R"({"store":{}})";
    auto project = db::create_project(conn(), args);
    ASSERT_TRUE(project) << project.error();
    ASSERT_TRUE(db::create_open_project(conn(), *project->id, "Field trip"));
    ASSERT_TRUE(db::insert_asset(conn(), db::bucketlist_asset_for_glm("glm-1", "t.png")));
    ASSERT_TRUE(db::save_chat_message(conn(), {"room", "s", "Sam", "hi", "text"}, "key"));

    const auto projects = dump("projects");
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0]["id"], *project->id);
    EXPECT_EQ(projects[0]["name"], "Field trip");
    EXPECT_EQ(projects[0]["sheet"], R"({"store":{}})");
    EXPECT_EQ(projects[0]["user_id"], "10");
    EXPECT_EQ(projects[0]["initial"], 1);
    EXPECT_EQ(projects[0]["office_kind"], nullptr);
    EXPECT_EQ(projects[0].begin().key(), "id");

    const auto open = dump("open_project");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["project_id"], *project->id);
    EXPECT_EQ(open[0]["is_loaded"], 0);
    EXPECT_EQ(dump("assets").at(0)["meta"], R"({"id":"glm-1"})");
    EXPECT_EQ(dump("chat_messages").at(0)["license_key"], "key");
}

// Every command on a file that is not a store reports SQLite's error and exits non-zero, rather
// than showing a store with every migration pending.
TEST(StoreTool, AFileThatIsNotAStoreIsAnError) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    std::string garbage;
    for (int i = 0; i < 256; ++i) garbage += "this is not a store, only text. ";
    testkit::write_file(db::store_file(data), garbage);

    for (const auto& command :
         {std::vector<std::string>{"status"}, {"schema"}, {"migrate"}, {"dump", "projects"}}) {
        const auto run = run_tool(data, command);
        EXPECT_NE(run.exit_code, 0) << command[0] << ": " << run.out;
        EXPECT_NE(run.err.find("file is not a database"), std::string::npos) << command[0] << ": " << run.err;
        EXPECT_EQ(run.out.find("pending"), std::string::npos) << command[0];
    }
    EXPECT_EQ(testkit::read_file(db::store_file(data)), garbage);
}

TEST_F(StoreToolTest, StatusListsEveryMigrationAsApplied) {
    const auto run = run_tool(data_dir(), {"status"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::size_t applied = 0;
    for (std::size_t at = run.out.find("applied  "); at != std::string::npos; at = run.out.find("applied  ", at + 1)) {
        ++applied;
    }
    EXPECT_EQ(applied, 27u) << run.out;
    EXPECT_EQ(run.out.find("pending"), std::string::npos) << run.out;
}

// The migrated schema is checked in: any edit to a shipped migration would make stores built
// before and after it differ, so it shows here. After adding a new migration, regenerate it with
//   dozezaviv-store --data-dir D migrate && dozezaviv-store --data-dir D schema > tests/db/expected_schema.sql
TEST_F(StoreToolTest, MigratedSchemaMatchesTheCheckedInSnapshot) {
    const auto run = run_tool(data_dir(), {"schema"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path expected_file = fs::path(DOZEZAVIV_DB_TEST_DATA) / "expected_schema.sql";
    ASSERT_TRUE(fs::exists(expected_file)) << expected_file;
    const std::string expected = testkit::read_file(expected_file);
    if (run.out != expected) {
        const fs::path actual_file = temp_.path() / "actual_schema.sql";
        testkit::write_file(actual_file, run.out);
        // Keep the actual text where a developer can diff it after the temp folder is gone.
        const fs::path kept = testkit::bin_dir() / "actual_schema.sql";
        testkit::write_file(kept, run.out);
        ADD_FAILURE() << "the migrated schema differs from " << expected_file << "; see diff " << expected_file << " "
                      << kept;
    }
}

}  // namespace
