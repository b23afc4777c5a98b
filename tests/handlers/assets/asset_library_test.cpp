// The asset library's commands through the dispatcher: filters, paging by name, removal, the
// absolute path of an asset and the placeholder image.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

class AssetLibrary : public handlers_test::ContentTest {
protected:
    // `n` rows named a01, a02, ... of one type.
    void insert_named(int n, const std::string& type, const std::string& sub_type = "plain") {
        for (int i = 1; i <= n; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "a%02d", i);
            auto done = store->execute(
                "INSERT INTO assets (id, type, sub_type, name, is_system, inserted_at) VALUES (?1, ?2, ?3, ?4, 'false', ?5)",
                {db::Value(type + name), db::Value(type), db::Value(sub_type), db::Value(std::string(name)),
                 db::Value("2025-01-" + std::string(name + 1) + " 10:00:00")});
            ASSERT_TRUE(done) << done.error();
        }
    }
    static std::vector<std::string> names(const Json& assets) {
        std::vector<std::string> out;
        for (const Json& asset : assets) out.push_back(asset["name"].is_null() ? "<null>" : asset["name"].get<std::string>());
        return out;
    }
};

TEST_F(AssetLibrary, ListsFilterByExactTextNewestFirst) {
    insert_named(3, "sticker");
    exec("INSERT INTO assets (id, type, name, is_system) VALUES ('s1', 'sticker', 'sys', 'true'), ('s2', 'sticker', 'odd', 'TRUE');");
    EXPECT_EQ(names(call("list_assets")), (std::vector<std::string>{"a03", "a02", "a01", "sys", "odd"}));
    EXPECT_EQ(names(call("list_assets", {{"isSystem", "true"}})), std::vector<std::string>{"sys"});
    EXPECT_EQ(names(call("list_assets", {{"assetType", "sticker"}, {"name", "a02"}})), std::vector<std::string>{"a02"});
    const Json first = call("list_assets", {{"name", "sys"}})[0];
    EXPECT_EQ(first["type_"], "sticker");
    EXPECT_FALSE(first.contains("type"));
}

TEST_F(AssetLibrary, PagingAppliesOnlyWhenAskedFor) {
    insert_named(25, "font");
    insert_named(2, "other", "a,b");
    const Json all = call("list_assests_with_pagination", {{"assetType", "font"}, {"page", 2}, {"limit", 3}});
    EXPECT_EQ(all["assets"].size(), 25u);
    EXPECT_EQ(all["total_items"], 25);
    for (const char* key : {"total_pages", "current_page", "items_per_page"}) EXPECT_TRUE(all[key].is_null()) << key;

    struct Case {
        Json page, limit;
        std::vector<std::string> first_and_count;  // first name ("" for none) and row count
        std::int64_t total_pages, current_page, items_per_page;
    };
    const Case cases[] = {
        {nullptr, nullptr, {"a01", "10"}, 3, 1, 10},
        {3, 10, {"a21", "5"}, 3, 3, 10},
        {4, 10, {"", "0"}, 3, 4, 10},
        {0, 10, {"a01", "10"}, 3, 0, 10},
        {1, 0, {"", "0"}, 0, 1, 0},
        {4294967295u, 4294967295u, {"", "0"}, 1, 4294967295, 4294967295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.dump() + "/" + c.limit.dump());
        Json args = {{"assetType", "font"}, {"usePagination", true}, {"page", c.page}, {"limit", c.limit}};
        const Json page = call("list_assests_with_pagination", args);
        const std::vector<std::string> got = names(page["assets"]);
        EXPECT_EQ(got.empty() ? "" : got.front(), c.first_and_count[0]);
        EXPECT_EQ(std::to_string(got.size()), c.first_and_count[1]);
        EXPECT_EQ(page["total_items"], 25);
        EXPECT_EQ(page["total_pages"], c.total_pages);
        EXPECT_EQ(page["current_page"], c.current_page);
        EXPECT_EQ(page["items_per_page"], c.items_per_page);
    }
    const Json comma = call("list_assests_with_pagination", {{"subTypes", "a,b"}});
    EXPECT_EQ(comma["total_items"], 2);
    EXPECT_EQ(call("list_assests_with_pagination", {{"subTypes", "a"}})["total_items"], 0);
    EXPECT_EQ(rejection("list_assests_with_pagination", {{"page", -1}}),
              "invalid args `page` for command `list_assests_with_pagination`: invalid value: integer `-1`, expected uint32");
}

TEST_F(AssetLibrary, RemovingARowLeavesItsFilesAndUnknownIdsAreDone) {
    fs::create_directories(app.data_dir() / "user" / "resources");
    std::ofstream(app.data_dir() / "user" / "resources" / "a.png") << "png";
    exec("INSERT INTO assets (id, path) VALUES ('x', 'user/resources/a.png');");
    EXPECT_EQ(call("remove_asset", {{"id", "x"}}), "Done");
    EXPECT_EQ(call("remove_asset", {{"id", "x"}}), "Done");
    EXPECT_EQ(count_of("assets"), 0);
    EXPECT_TRUE(fs::exists(app.data_dir() / "user" / "resources" / "a.png"));
    exec("INSERT INTO assets (id) VALUES ('y');");
    fail_every("DELETE", "assets");
    EXPECT_EQ(rejection("remove_asset", {{"id", "y"}}), "Error deleting Asset: injected failure");
    exec("DROP TABLE assets;");
    EXPECT_TRUE(rejection("list_assets").starts_with("error assets: "));
}

TEST_F(AssetLibrary, AssetPathsAreJoinedOntoTheDataDirectory) {
    EXPECT_EQ(call("get_asset_path", {{"path", "user/a.png"}}), (app.data_dir() / "user/a.png").string());
    EXPECT_EQ(call("get_asset_path", {{"path", "/tmp/x.png"}}), "/tmp/x.png");
}

TEST_F(AssetLibrary, ThePlaceholderIsMadeOnceAndThenLeftAlone) {
    EXPECT_EQ(call("ensure_essential_assets"), Json(nullptr));
    const fs::path placeholder = app.data_dir() / "user" / "assets" / "placeholder.png";
    ASSERT_EQ(fs::file_size(placeholder), 70u);
    std::ofstream(placeholder) << "changed";
    EXPECT_EQ(call("ensure_essential_assets"), Json(nullptr));
    EXPECT_EQ(fs::file_size(placeholder), 7u);
}

}  // namespace
