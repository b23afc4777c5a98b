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

namespace {

namespace fs = std::filesystem;

class StoreToolTest : public dbtest::MigratedStoreTest {
protected:
    // The rows of `table` as the tool prints them.
    std::vector<core::Json> dump(const std::string& table) {
        const fs::path tool = testkit::bin_dir().parent_path() / "tools" / "store" / "dozezaviv-store";
        EXPECT_TRUE(fs::exists(tool)) << tool << " is built with the project (ninja dozezaviv-store)";
        auto run = testkit::run_with_deadline({tool.string(), "--data-dir", data_dir().string(), "dump", table});
        std::vector<core::Json> rows;
        if (!run) {
            ADD_FAILURE() << run.error();
            return rows;
        }
        EXPECT_EQ(run->exit_code, 0) << run->err;
        std::size_t start = 0;
        while (start < run->out.size()) {
            const std::size_t end = run->out.find('\n', start);
            rows.push_back(*core::parse_json(run->out.substr(start, end - start)));
            start = end == std::string::npos ? run->out.size() : end + 1;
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

}  // namespace
