// The project asset path commands on a real store and data folder: remapping a stored sheet to the
// project's files, moving an import's files to a stored project, and sharing a project's files with
// the user's image folder without ever replacing a different file there.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProjectAssetPaths : public handlers_test::ContentTest {
protected:
    fs::path data() const { return app.data_dir(); }
    fs::path assets_of(const std::string& id) const { return data() / "projects" / id / "assets"; }
    fs::path images() const { return data() / "user" / "images"; }

    void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    void insert_project(const std::string& id, const std::optional<std::string>& sheet) {
        auto done = store->execute("INSERT INTO projects (id, name, sheet) VALUES (?1, 'Doc', ?2)",
                                   {db::Value(id), sheet ? db::Value(*sheet) : db::Value(nullptr)});
        ASSERT_TRUE(done) << done.error();
    }
};

TEST_F(ProjectAssetPaths, FixPointsTheStoredSheetAtTheProjectsOwnFiles) {
    write(assets_of("p1") / "cat.png", "cat");
    fs::create_directories(assets_of("p1") / "models");
    write(assets_of("p1") / "models" / "inner.png", "inner");
    write(images() / "dog.png", "dog");
    const Json sheet = {{"z", 1},
                        {"store",
                         {{"shape:1", {{"type", "VrqImage"}, {"props", {{"src", "asset://localhost/assets/cat.png"}}}}},
                          {"shape:2", {{"type", "image"}, {"props", {{"src", "assets/dog.png"}}}}},
                          {"shape:3", {{"type", "image"}, {"props", {{"src", "assets/models/inner.png"}}}}}}}};
    insert_project("p1", sheet.dump(2));

    EXPECT_EQ(call("fix_project_asset_paths", {{"projectId", "p1"}}), "Asset paths updated successfully");
    const Json stored = Json::parse(text_of("SELECT sheet FROM projects WHERE id = 'p1'"));
    EXPECT_EQ(stored["store"]["shape:1"]["props"]["src"], "https://asset.localhost/projects/p1/assets/cat.png");
    EXPECT_EQ(stored["store"]["shape:2"]["props"]["src"], "https://asset.localhost/user/images/dog.png");
    // The sub-folder is listed as a key but no file inside it is mapped.
    EXPECT_EQ(stored["store"]["shape:3"]["props"]["src"], "assets/models/inner.png");
    EXPECT_EQ(stored.begin().key(), "z");  // member order kept

    // Again: nothing changes.
    const std::string once = text_of("SELECT sheet FROM projects WHERE id = 'p1'");
    call("fix_project_asset_paths", {{"projectId", "p1"}});
    EXPECT_EQ(text_of("SELECT sheet FROM projects WHERE id = 'p1'"), once);
}

TEST_F(ProjectAssetPaths, FixWritesASheetWithoutStoreBackCompactAndUnchanged) {
    insert_project("p2", R"({ "b": [1, 2],  "a": {"src": "assets/cat.png"} })");
    EXPECT_EQ(call("fix_project_asset_paths", {{"projectId", "p2"}}), "Asset paths updated successfully");
    EXPECT_EQ(text_of("SELECT sheet FROM projects WHERE id = 'p2'"), R"({"b":[1,2],"a":{"src":"assets/cat.png"}})");
}

TEST_F(ProjectAssetPaths, FixAnswersEachFailureWithItsText) {
    insert_project("nosheet", std::nullopt);
    insert_project("bad", "{not json");
    EXPECT_EQ(rejection("fix_project_asset_paths", {{"projectId", "missing"}}), "Project not found");
    EXPECT_EQ(rejection("fix_project_asset_paths", {{"projectId", "nosheet"}}), "Project has no sheet data");
    EXPECT_TRUE(rejection("fix_project_asset_paths", {{"projectId", "bad"}}).starts_with("Failed to parse project data: "));
    fail_every("UPDATE", "projects");
    insert_project("ok", "{}");
    EXPECT_EQ(rejection("fix_project_asset_paths", {{"projectId", "ok"}}), "Failed to update project: injected failure");
}

TEST_F(ProjectAssetPaths, UnsafeProjectIdsAreRefusedAndTouchNothing) {
    write(data() / "projects" / "keep" / "assets" / "a.png", "a");
    write(data() / "outside" / "assets" / "b.png", "b");
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "../outside", "a/b", "a\\b", std::string("a\0b", 3)}) {
        const std::string expected = "Invalid project id: " + id;
        EXPECT_EQ(rejection("copy_import_assets_to_project", {{"importProjectId", id}, {"dbProjectId", "x"}}), expected);
        EXPECT_EQ(rejection("copy_import_assets_to_project", {{"importProjectId", "keep"}, {"dbProjectId", id}}), expected);
        EXPECT_EQ(rejection("copy_project_assets_to_user_images", {{"projectId", id}}), expected);
        EXPECT_EQ(rejection("fix_project_asset_paths", {{"projectId", id}}), expected);
    }
    EXPECT_TRUE(fs::exists(data() / "projects" / "keep" / "assets" / "a.png"));
    EXPECT_TRUE(fs::exists(data() / "outside" / "assets" / "b.png"));
    EXPECT_FALSE(fs::exists(images() / "b.png"));
}

TEST_F(ProjectAssetPaths, CopyImportMovesFilesAndNeverReplacesADifferentUserImage) {
    write(assets_of("imp") / "cat.png", "imported cat");
    write(assets_of("imp") / "same.png", "same");
    write(assets_of("imp") / "models" / "chair.glb", "glb");  // sub-folders are not copied
    write(images() / "cat.png", "the user's own cat");
    write(images() / "same.png", "same");
    write(assets_of("db") / "cat.png", "old project copy");

    EXPECT_EQ(call("copy_import_assets_to_project", {{"importProjectId", "imp"}, {"dbProjectId", "db"}}),
              "Successfully copied 2 assets from import to database project");
    EXPECT_EQ(read_text(assets_of("db") / "cat.png"), "imported cat");  // the project's own folder is replaced
    EXPECT_EQ(read_text(assets_of("db") / "same.png"), "same");
    EXPECT_FALSE(fs::exists(assets_of("db") / "models"));
    EXPECT_EQ(read_text(images() / "cat.png"), "the user's own cat");
    EXPECT_EQ(read_text(images() / "cat_1.png"), "imported cat");
    EXPECT_FALSE(fs::exists(images() / "same_1.png"));
    EXPECT_FALSE(fs::exists(data() / "projects" / "imp"));
    EXPECT_TRUE(fs::exists(data() / "projects"));
}

TEST_F(ProjectAssetPaths, CopyImportWithEqualIdsKeepsEverythingAndDeletesNothing) {
    write(assets_of("same") / "a.png", "a");
    EXPECT_EQ(call("copy_import_assets_to_project", {{"importProjectId", "same"}, {"dbProjectId", "same"}}),
              "Successfully copied 0 assets from import to database project");
    EXPECT_EQ(read_text(assets_of("same") / "a.png"), "a");
    EXPECT_EQ(read_text(images() / "a.png"), "a");
}

TEST_F(ProjectAssetPaths, CopyImportFromAMissingFolderCopiesNothing) {
    EXPECT_EQ(call("copy_import_assets_to_project", {{"importProjectId", "gone"}, {"dbProjectId", "db"}}),
              "Successfully copied 0 assets from import to database project");
    EXPECT_TRUE(fs::is_directory(assets_of("db")));
}

TEST_F(ProjectAssetPaths, CopyToUserImagesCountsOnlyNewFilesAndIsIdempotent) {
    write(assets_of("p") / "a.png", "a");
    write(assets_of("p") / "b.png", "project b");
    write(assets_of("p") / "sub" / "c.png", "c");
    write(images() / "b.png", "user b");
    EXPECT_EQ(call("copy_project_assets_to_user_images", {{"projectId", "p"}}),
              "Successfully copied 2 assets from project to user/images");
    EXPECT_EQ(read_text(images() / "a.png"), "a");
    EXPECT_EQ(read_text(images() / "b.png"), "user b");
    EXPECT_EQ(read_text(images() / "b_1.png"), "project b");
    EXPECT_FALSE(fs::exists(images() / "c.png"));
    EXPECT_EQ(call("copy_project_assets_to_user_images", {{"projectId", "p"}}),
              "Successfully copied 0 assets from project to user/images");
    EXPECT_EQ(call("copy_project_assets_to_user_images", {{"projectId", "none"}}),
              "Successfully copied 0 assets from project to user/images");
}

}  // namespace
