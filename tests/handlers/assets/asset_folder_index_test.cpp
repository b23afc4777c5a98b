// The asset folder index on a real folder and a real store: categories by path, the thumbnail
// taking its folder's path, fonts skipped, the index file, the rows, and folders that cannot be
// indexed; the hook the app wires for upload_bundle.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/zip_archive.h"
#include "handlers/assets/asset_folder_index.h"
#include "handlers/content_test_support.h"
#include "main/product_hooks.h"

namespace {

namespace fs = std::filesystem;
using handlers::assets::asset_category;
using handlers::assets::asset_item_path;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

std::vector<fs::path> index_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("output_") && name.ends_with(".json")) found.push_back(entry.path());
    }
    return found;
}

TEST(AssetFolderIndexRules, CategoryIsTheFirstMatchingWord) {
    const std::map<std::string, std::string> cases = {
        {"borders/set1", "border"},         {"background_images", "background"}, {"my_images/x", "image"},
        {"stickers/animals", "sticker"},    {"", "font"},                        {"Borders", "font"},
        {"stickers/borders", "border"},     {"sticker", "font"},
    };
    for (const auto& [path, category] : cases) EXPECT_EQ(asset_category(path), category) << path;
}

TEST(AssetFolderIndexRules, ItemPathFollowsTheFirstAssetsComponent) {
    const std::map<std::string, std::string> cases = {
        {"/data/user/resources/assets", ""},
        {"/data/assets/borders/set1/a.png", "borders/set1/a.png"},
        {"/x/assets/y/assets/z", "y/assets/z"},
        {"C:\\b\\assets\\stickers\\s.png", "stickers/s.png"},
        {"/data/my_assets/a.png", ""},
        {"relative/no/marker", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(asset_item_path(path), expected) << path;
}

class AssetFolderIndex : public handlers_test::ContentTest {
protected:
    fs::path root() const { return app.temp().path() / "pack" / "assets"; }
    void index(const fs::path& folder) { handlers::assets::index_bundle_folder(folder.string(), app.shell().app()); }
};

TEST_F(AssetFolderIndex, IndexesEveryItemWritesTheFileAndTheRows) {
    touch(root() / "borders/set1/thumbnail.avif");
    touch(root() / "borders/set1/a.png");
    touch(root() / "fonts/regular.ttf");
    touch(root() / "deep/fonts/skipped.ttf");
    touch(root() / "background_images/sky.jpeg");
    touch(root() / "stickers/star");
    index(root());

    const auto files = index_files(root());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(in);
    EXPECT_EQ(document["meta"], nlohmann::ordered_json({{"type", "assets"}, {"path", root().string()}}));
    std::map<std::string, nlohmann::ordered_json> by_name;
    for (const auto& item : document["assets"]) by_name[item["name"]] = item;
    // assets, borders, set1, a.png, deep, background_images, sky.jpeg, stickers, star
    EXPECT_EQ(document["assets"].size(), 9u);
    EXPECT_FALSE(by_name.contains("fonts") || by_name.contains("regular.ttf") || by_name.contains("thumbnail.avif"));

    const auto& file = by_name["a.png"];
    const auto& set1 = by_name["set1"];
    EXPECT_EQ(file["path"], "borders/set1/a.png");
    EXPECT_EQ(file["type_"], "border");
    EXPECT_EQ(file["entry_type"], "file");
    EXPECT_EQ(file["parent_id"], set1["id"]);
    EXPECT_EQ(set1["path"], "borders/set1/thumbnail.avif");
    EXPECT_EQ(set1["type_"], "border");
    EXPECT_EQ(by_name["background_images"]["type_"], "background");
    EXPECT_EQ(by_name["sky.jpeg"]["type_"], "background");
    EXPECT_EQ(by_name["star"]["type_"], "sticker");
    EXPECT_EQ(by_name["assets"]["parent_id"], "0");
    EXPECT_EQ(by_name["assets"]["path"], "");
    EXPECT_EQ(by_name["assets"]["type_"], "font");
    EXPECT_EQ(document["assets"].back()["name"], "assets");  // every folder after its contents
    EXPECT_EQ(std::vector<std::string>({"id", "parent_id", "path", "name", "entry_type", "type_", "createdAt"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [key, value] : file.items()) keys.push_back(key);
                  return keys;
              }());

    EXPECT_EQ(count_of("assets"), 9);
    const std::string id = file["id"];
    EXPECT_EQ(text_of("SELECT type || '|' || path || '|' || is_folder || '|' || extension || '|' || is_system || '|' || "
                      "downloaded || '|' || parent_id FROM assets WHERE id = '" + id + "'"),
              "border|borders/set1/a.png|false|png|false|false|" + set1["id"].get<std::string>());
    EXPECT_EQ(text_of("SELECT extension FROM assets WHERE name = 'star'"), "");
    EXPECT_EQ(text_of("SELECT is_folder || extension FROM assets WHERE name = 'set1'"), "true");
    EXPECT_EQ(text_of("SELECT sub_type FROM assets WHERE name = 'star'"), "<null>");
}

TEST_F(AssetFolderIndex, ASecondIndexAddsEverythingAgainWithTheFirstIndexFile) {
    touch(root() / "stickers/star.png");
    index(root());
    index(root());
    EXPECT_EQ(index_files(root()).size(), 2u);
    // 3 items the first time; 3 and the first index file the second time.
    EXPECT_EQ(count_of("assets"), 7);
    EXPECT_EQ(text_of("SELECT COUNT(DISTINCT id) FROM assets"), "7");
}

TEST_F(AssetFolderIndex, AMissingFolderOrAFontsFolderIndexesNothing) {
    index(root() / "missing");
    touch(root() / "fonts/a.ttf");
    index(root() / "fonts");
    EXPECT_EQ(count_of("assets"), 0);
    EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(AssetFolderIndex, ALinkLoopEndsTheWalk) {
    touch(root() / "stickers/star.png");
    fs::create_directory_symlink(root(), root() / "stickers" / "loop");
    index(root());
    EXPECT_EQ(count_of("assets"), 3);
}

TEST_F(AssetFolderIndex, AFailingInsertSkipsThatRowOnly) {
    touch(root() / "stickers/star.png");
    exec("CREATE TRIGGER no_files BEFORE INSERT ON assets WHEN NEW.is_folder = 'false' "
         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    index(root());
    EXPECT_EQ(count_of("assets"), 2);
}

TEST_F(AssetFolderIndex, UploadBundleIndexesThroughTheProductHook) {
    const auto hooks = app::product_owner_hooks();
    ASSERT_TRUE(hooks.index_bundle_folder);
    touch(root() / "image_pack/p.png");
    hooks.index_bundle_folder(root().string(), app.shell().app());
    EXPECT_EQ(text_of("SELECT type FROM assets WHERE name = 'p.png'"), "image");
}

TEST_F(AssetFolderIndex, UploadBundleThroughTheHeadlessAppIndexesWhatItUnpacks) {
    // The headless app (and so dozezaviv-invoke) carries the product's hooks, as start-up does.
    touch(root() / "image_pack/p.png");
    const fs::path bundle = app.temp().path() / "bundle.zip";
    ASSERT_TRUE(core::zip_directory(root(), bundle));
    const auto answer = app.invoke("upload_bundle", {{"bundlePath", bundle.string()}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Bundle processed successfully");
    EXPECT_EQ(text_of("SELECT type FROM assets WHERE name = 'p.png'"), "image");
}

}  // namespace
