// Bucket lists and open-project tabs through the dispatcher.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

class BucketLists : public handlers_test::ContentTest {};

TEST_F(BucketLists, AListIsARowWithAPathLabelAndNoFolder) {
    EXPECT_EQ(call("list_bucket_lists"), Json::array());
    const Json list = call("create_bucket_list", {{"name", "Trip"}});
    const std::string id = list["id"].get<std::string>();
    EXPECT_TRUE(core::is_uuid(id));
    EXPECT_EQ(list["path"], "user/" + id);
    EXPECT_EQ(list["inserted_at"], list["updated_at"]);
    EXPECT_FALSE(fs::exists(app.data_dir() / "user" / id));
    call("create_bucket_list", {{"name", "Trip"}});
    EXPECT_EQ(call("list_bucket_lists").size(), 2u);
    EXPECT_EQ(call("update_bucket_list", {{"id", id}, {"fields", {{"name", "Holiday"}}}}), "SUCCESS");
    EXPECT_EQ(call("delete_bucket_list_by_id", {{"bucketListId", "unknown"}}), "SUCCESS");
    EXPECT_EQ(call("delete_bucket_list_by_id", {{"bucketListId", id}}), "SUCCESS");
    EXPECT_EQ(count_of("bucket_list"), 1);
}

TEST_F(BucketLists, AGlmEntryGoesToTheAssetLibraryWithItsIdAsJson) {
    EXPECT_EQ(call("add_glm_to_bucketlist", {{"glmid", "m\"42"}, {"thumbnail", "thumbs/m42.png"}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT type || '|' || sub_type || '|' || extension || '|' || path || '|' || name || '|' || "
                      "downloaded || '|' || is_folder || '|' || is_system || '|' || meta FROM assets"),
              "bucketlist|glm|glm|thumbs/m42.png||false|false|false|{\"id\":\"m\\\"42\"}");
}

TEST_F(BucketLists, ARefusedGlmInsertRejectsInsteadOfAnsweringSuccess) {
    fail_every("INSERT", "assets");
    EXPECT_EQ(rejection("add_glm_to_bucketlist", {{"glmid", "m42"}, {"thumbnail", "t.png"}}),
              "Failed to add asset: Database error: injected failure");
    exec("INSERT INTO bucket_list (id, name) VALUES ('x', 'Kept');");
    fail_every("INSERT", "bucket_list");
    fail_every("DELETE", "bucket_list");  // a row trigger: it fires only for a row that matches
    EXPECT_EQ(rejection("create_bucket_list", {{"name", "Trip"}}), "Error saving new bucketlist: injected failure");
    EXPECT_EQ(call("delete_bucket_list_by_id", {{"bucketListId", "x"}}), "FAILURE");
}

class OpenProjects : public handlers_test::ContentTest {};

TEST_F(OpenProjects, TabsAreAddedListedAndDeletedByTabOrProject) {
    EXPECT_EQ(call("list_open_projects"), Json::array());
    const Json tab = call("create_open_project", {{"projectId", "p1"}, {"name", "Report"}, {"is_loaded", true}});
    EXPECT_TRUE(core::is_uuid(tab["id"].get<std::string>()));
    EXPECT_EQ(tab["project_id"], "p1");
    EXPECT_EQ(tab["is_loaded"], false);
    EXPECT_EQ(tab["inserted_at"], tab["updated_at"]);
    call("create_open_project", {{"projectId", "p1"}, {"name", "Report"}});
    call("create_open_project", {{"projectId", "p2"}, {"name", "Other"}});
    EXPECT_EQ(call("list_open_projects").size(), 3u);
    EXPECT_EQ(call("delete_open_project_by_id", {{"openProjectId", "p1"}}), "SUCCESS");
    EXPECT_EQ(count_of("open_project"), 3);
    EXPECT_EQ(call("delete_open_project_by_project_id", {{"projectId", "p1"}}), "SUCCESS");
    EXPECT_EQ(count_of("open_project"), 1);
    EXPECT_EQ(call("update_open_project", {{"id", call("list_open_projects")[0]["id"]}, {"fields", {{"is_loaded", "1"}}}}),
              "SUCCESS");
    EXPECT_EQ(call("list_open_projects")[0]["is_loaded"], true);
    EXPECT_EQ(call("delete_open_project_by_id", {{"openProjectId", tab["id"]}}), "SUCCESS");
}

TEST_F(OpenProjects, GridsAreListedAndStoreFailuresGiveTheTexts) {
    EXPECT_EQ(call("list_grid"), Json::array());
    exec("INSERT INTO grids (id, total, user_id) VALUES ('g1', '4', NULL);");
    EXPECT_EQ(call("list_grid").dump(), R"([{"id":"g1","total":"4","user_id":null}])");
    exec("INSERT INTO open_project (id, project_id, name) VALUES ('x', 'x', 'Kept');");
    fail_every("INSERT", "open_project");
    fail_every("DELETE", "open_project");
    EXPECT_EQ(rejection("create_open_project", {{"projectId", "p"}, {"name", "n"}}),
              "Error saving new open project: injected failure");
    EXPECT_EQ(call("delete_open_project_by_id", {{"openProjectId", "x"}}), "FAILURE");
    EXPECT_EQ(call("delete_open_project_by_project_id", {{"projectId", "x"}}), "FAILURE");
    exec("DROP TABLE grids;");
    EXPECT_TRUE(rejection("list_grid").starts_with("Error listing grids: "));
}

}  // namespace
