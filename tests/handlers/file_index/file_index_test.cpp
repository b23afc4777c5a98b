// The file index through the dispatcher on a real data folder: entry order and fields, folder
// thumbnails, skipped names, the search rules, building once per run, failures and link loops.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

// Runs the initialize_file_index and search_files commands against the data folder of a fresh
// TestApp and compares the answers. Tests lay out files with touch() under the two library
// folders, build the index with initialize() and read it back with search(), whose entries names()
// reduces to their names. gtest constructs a new fixture for each test, so no index carries over
// between tests. Order matters: files added after a successful build are not seen, so a test
// creates what it wants indexed first.
class FileIndex : public ::testing::Test {
protected:
    fs::path assets() const { return app.data_dir() / "user/resources/assets"; }
    fs::path bundles() const { return app.data_dir() / "user/resources/imported_bundles"; }
    // The parent folders come first because ofstream does not create them and would fail silently.
    // The temporary stream closes the file at the end of its statement, so it is complete before
    // the next step.
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    // A null current_path searches without a folder filter. A failed command is recorded as a test
    // failure and gives a null Json, so the caller carries on without reading a missing value.
    Json search(const std::string& query, Json current_path = nullptr) {
        auto answer = app.invoke("search_files", {{"query", query}, {"currentPath", current_path}});
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : Json();
    }
    std::vector<std::string> names(const Json& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) out.push_back(entry["name"]);
        return out;
    }
    // ASSERT_TRUE leaves only this helper, not the calling test, which then goes on to its own
    // checks.
    void initialize() {
        auto answer = app.invoke("initialize_file_index");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    testkit::TestApp app;
};

TEST_F(FileIndex, SearchBeforeInitializingFindsNothing) {
    touch(assets() / "cat.png");
    EXPECT_EQ(search(""), Json::array());
}

TEST_F(FileIndex, ListsBothLibrariesEachFolderAfterItsContents) {
    touch(assets() / "animals/wildcat.png");
    touch(bundles() / "pack/CATALOG");
    initialize();
    const Json all = search("");
    // A folder follows its contents, and the assets library comes before the imported bundles.
    // Neither library root is listed itself.
    EXPECT_EQ(names(all), (std::vector<std::string>{"wildcat.png", "animals", "CATALOG", "pack"}));
    const Json& file = all[0];
    EXPECT_EQ(file["path"], (assets() / "animals/wildcat.png").string());
    EXPECT_EQ(file["is_folder"], false);
    EXPECT_TRUE(file["thumbnail_path"].is_null());
    EXPECT_GT(file["modified_at"].get<std::uint64_t>(), 1'600'000'000u);
    EXPECT_TRUE(file["created_at"].is_number_unsigned());
    // The order of the keys is checked too: a JSON type that sorts its keys would put created_at
    // first.
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "is_folder", "thumbnail_path", "modified_at", "created_at"}));
    EXPECT_EQ(all[1]["is_folder"], true);
}

TEST_F(FileIndex, FolderThumbnailsPreferTheNamedFileThenAnyAvif) {
    touch(assets() / "named/other.avif");
    touch(assets() / "named/THUMBNAIL.AVIF");
    touch(assets() / "capitals/Picture.AVIF");
    touch(assets() / "capitals/notes.txt");
    touch(assets() / "none/picture.png");
    initialize();
    std::map<std::string, Json> folders;
    // Keyed by folder name, which works because the three names differ; files are left out.
    for (const auto& entry : search("")) {
        if (entry["is_folder"]) folders[entry["name"]] = entry["thumbnail_path"];
    }
    EXPECT_EQ(folders["named"], (assets() / "named/THUMBNAIL.AVIF").string());
    EXPECT_EQ(folders["capitals"], (assets() / "capitals/Picture.AVIF").string());
    EXPECT_TRUE(folders["none"].is_null());
    EXPECT_EQ(search("thumbnail").size(), 1u);  // thumbnails are files like any other
}

TEST_F(FileIndex, SkipsDsStoreAndNamesThatAreNotText) {
    touch(assets() / ".DS_Store");
    // Here the name belongs to a folder in other letter case. Neither it nor inside.png may
    // appear, so the skip ignores case and covers the whole subtree.
    touch(assets() / ".ds_STORE/inside.png");
    // The byte 0xFF occurs in no valid UTF-8 text, yet Linux accepts it in a file name.
    touch(assets() / std::string("bad\xff name.png"));
    touch(assets() / "kept.png");
    initialize();
    EXPECT_EQ(names(search("")), std::vector<std::string>{"kept.png"});
}

TEST_F(FileIndex, SearchMatchesLowercaseNamesAndPathSubstrings) {
    touch(assets() / "wildcat.png");
    touch(assets() / "CATALOG");
    touch(assets() / "dog.png");
    touch(bundles() / "set/ÇATI.png");
    initialize();
    struct Case {
        std::string query;
        Json current_path;
        std::vector<std::string> expected;
    };
    // "Cat" finds CATALOG, so query and name are both lowercased, and "çati" shows this goes
    // beyond ASCII. The current path is a case-sensitive substring of the entry's path, so
    // "IMPORTED_BUNDLES" finds nothing.
    const Case cases[] = {
        {"Cat", nullptr, {"wildcat.png", "CATALOG"}},
        {"çati", nullptr, {"ÇATI.png"}},
        {"", "imported_bundles", {"ÇATI.png", "set"}},
        {"", "IMPORTED_BUNDLES", {}},
        {"png", "resources/assets", {"wildcat.png", "dog.png"}},
        {"zebra", nullptr, {}},
    };
    for (const Case& c : cases) {
        auto found = names(search(c.query, c.current_path));
        // Both sides are sorted because the order of entries within one directory is not fixed.
        std::sort(found.begin(), found.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.query << " in " << c.current_path;
    }
}

TEST_F(FileIndex, IsBuiltOncePerRun) {
    touch(assets() / "first.png");
    initialize();
    touch(assets() / "second.png");
    // The second call succeeds but does not scan again, so second.png stays unknown.
    initialize();
    EXPECT_EQ(names(search("")), std::vector<std::string>{"first.png"});
}

TEST_F(FileIndex, AFailedBuildLeavesItEmptyAndIsTriedAgain) {
    touch(assets() / "a.png");
    // An item whose metadata cannot be read (a link to nothing) fails the build.
    fs::create_symlink(assets() / "gone", assets() / "dangling");
    const auto failed = app.invoke("initialize_file_index");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No such file or directory");
    EXPECT_EQ(search(""), Json::array());
    // remove() deletes the link itself, not its target, so the next build can succeed.
    fs::remove(assets() / "dangling");
    initialize();
    EXPECT_EQ(names(search("")), std::vector<std::string>{"a.png"});
}

TEST_F(FileIndex, ALinkLoopIsListedButWalkedOnce) {
    touch(assets() / "a/b.png");
    fs::create_directory_symlink(assets() / "a", assets() / "a" / "again");
    initialize();
    auto found = names(search(""));
    // The link counts as an entry, but again/b.png does not. The assertion also keeps back() off
    // an empty vector.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.back(), "a");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a", "again", "b.png"}));
}

TEST_F(FileIndex, SearchesWaitForARunningBuild) {
    for (int i = 0; i < 200; ++i) touch(assets() / ("f" + std::to_string(i) + ".png"));
    std::thread builder([this] { app.invoke("initialize_file_index"); });
    // Whatever the order, a search sees either nothing or the whole index, never a part of it.
    const std::size_t seen = search("").size();
    // Joined before the checks: destroying a thread that is still joinable would end the program.
    builder.join();
    EXPECT_TRUE(seen == 0 || seen == 200) << seen;
    EXPECT_EQ(search("").size(), 200u);
}

}  // namespace
