// Folder scans through the dispatcher: the walk's entries (folders listed twice, system files and
// non-pictures left out), the JSON text, and recording a scan with its copies.
#include <filesystem>

#include <gtest/gtest.h>

#include "image_tree_fixtures.h"
#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using image_tree_test::write_bytes;

// Scans real folders created in a Photos directory beside the data directory and checks what the
// dispatcher answers. The scan gives its JSON as a string inside the answer, so the text has to be
// parsed again before images or meta can be read. That same string is what the saving call takes,
// so the saving test hands a scan's answer straight on and then compares the images table with the
// files copied under user/resources/images.
class FolderScan : public handlers_test::ContentTest {
protected:
    fs::path photos() const { return app.data_dir().parent_path() / "Photos"; }
    Json scan(const std::string& path) { return Json::parse(call("get_json_from_folder_main", {{"filePath", path}}).get<std::string>()); }
};

TEST_F(FolderScan, KeepsFoldersAndPicturesAndSkipsSystemFiles) {
    // The upper-case extension is deliberate: it must still count as a picture.
    write_bytes(photos() / "a.JPG", "j");
    write_bytes(photos() / "notes.txt", "t");
    write_bytes(photos() / ".DS_Store", "d");
    // The picture lies inside a system folder, so the count of two below also shows that such a
    // folder is skipped with its contents.
    write_bytes(photos() / "lost+found/x.png", "p");
    const std::string text = call("get_json_from_folder_main", {{"filePath", photos().string()}});
    // Checked on the raw text because parsing would lose the indentation and the place of id as an
    // entry's first key.
    EXPECT_TRUE(text.starts_with("{\n  \"images\": [\n    {\n      \"id\": ")) << text;
    const Json doc = Json::parse(text);
    ASSERT_EQ(doc["images"].size(), 2u) << text;
    const Json root = doc["images"][0];
    EXPECT_EQ(root["parent_id"], "0");
    // Paths are relative to the scanned folder, so the root's own path is empty and only its name
    // identifies it.
    EXPECT_EQ(root["path"], "");
    EXPECT_EQ(root["name"], "Photos");
    EXPECT_EQ(root["is_folder"], true);
    const Json file = doc["images"][1];
    EXPECT_EQ(file["parent_id"], root["id"]);
    EXPECT_EQ(file["path"], "a.JPG");
    EXPECT_EQ(file["is_folder"], false);
    EXPECT_EQ(file["type"], "file");
    EXPECT_EQ(doc["meta"], (Json{{"type", "images"}, {"path", photos().string()}}));
}

TEST_F(FolderScan, ListsEverySubFolderTwiceOneInsideTheOther) {
    write_bytes(photos() / "sub/x.png", "p");
    fs::create_directories(photos() / "empty");
    fs::create_directory_symlink(photos(), photos() / "sub/loop");  // must not walk forever
    const Json images = scan(photos().string())["images"];
    std::map<std::string, Json> by_id;
    for (const Json& e : images) by_id[e["id"]] = e;
    // Both entries of a folder share one path, so the flag is needed to tell them apart: the outer
    // one has is_folder false, the inner one true. No match gives null.
    const auto find = [&](const std::string& path, bool is_folder) {
        for (const Json& e : images) if (e["path"] == path && e["is_folder"] == is_folder) return e;
        return Json();
    };
    const Json outer = find("sub", false), inner = find("sub", true), x = find("sub/x.png", false);
    ASSERT_FALSE(outer.is_null());
    ASSERT_FALSE(inner.is_null());
    // The chain is outer sub, inner sub, x.png: files hang from the inner entry.
    EXPECT_EQ(inner["parent_id"], outer["id"]);
    EXPECT_EQ(x["parent_id"], inner["id"]);
    EXPECT_FALSE(find("empty", false).is_null());
    EXPECT_FALSE(find("empty", true).is_null());
}

TEST_F(FolderScan, RefusesMissingFoldersAndAnswersNothingForAFile) {
    EXPECT_EQ(rejection("get_json_from_folder_main", {{"filePath", (photos() / "none").string()}}),
              "Selected folder does not exist");
    // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
    // end after "a".
    EXPECT_EQ(rejection("get_json_from_folder_main", {{"filePath", std::string("a\0b", 3)}}), "Selected folder does not exist");
    write_bytes(photos() / "one.png", "p");
    EXPECT_EQ(scan((photos() / "one.png").string())["images"], Json::array());
    // A folder given with backslashes (here, one whose name holds them) answers forward slashes.
    fs::create_directories(photos() / "a\\b");
    // On Linux a backslash is an ordinary character in a name, so the scan must open the folder as
    // given and change the slashes only in its answer.
    EXPECT_EQ(scan((photos() / "a\\b").string())["meta"]["path"], photos().string() + "/a/b");
}

TEST_F(FolderScan, SavingRecordsFoldersOnceAndCopiesFilesEachTime) {
    write_bytes(photos() / "a.png", "AAA");
    write_bytes(photos() / "sub/b.jpg", "BB");
    const std::string data = call("get_json_from_folder_main", {{"filePath", photos().string()}});
    EXPECT_EQ(call("save_images_from_json_main", {{"data", data}}), "sucess");
    EXPECT_EQ(call("save_images_from_json_main", {{"data", data}}), "sucess");
    // The three are Photos, sub under Photos and sub under sub. The second save finds the same
    // names under the same parents and adds none.
    EXPECT_EQ(text_of("SELECT COUNT(*) FROM images WHERE entry_type = 'folder'"), "3");
    EXPECT_EQ(text_of("SELECT COUNT(*) FROM images WHERE entry_type = 'file'"), "4");
    const fs::path copies = app.data_dir() / "user/resources/images";
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(copies)) {
        ++files;
        EXPECT_TRUE(item.path().extension() == ".png" || item.path().extension() == ".jpg");
    }
    // Two pictures saved twice make four copies, so a later save must not reuse the file names of
    // an earlier one.
    EXPECT_EQ(files, 4u);
    EXPECT_EQ(text_of("SELECT path LIKE 'user/resources/images/%.png' FROM images WHERE name = 'a.png' LIMIT 1"), "1");
}

TEST_F(FolderScan, SavingHostileOrBrokenDocumentsChangesNothing) {
    write_bytes(app.data_dir().parent_path() / "secret.png", "S");
    // One entry climbs out of the scanned folder with "../", the other gives an absolute path and
    // lists its fields by position; meta is a list too.
    const Json hostile = {
        {"images", {{{"id", "1"}, {"parent_id", "0"}, {"path", "../secret.png"}, {"name", "s"}, {"is_folder", false}, {"type", "file"}},
                    {"2", "0", "/etc/passwd", "p", false, "file"}}},
        {"meta", {"images", photos().string()}}};
    // The answer is the same as for a good save, so only the empty table and the absent folder
    // show that nothing was stored.
    for (const std::string& data : {std::string("not json"), std::string("{\"images\": []}"), hostile.dump()}) {
        EXPECT_EQ(call("save_images_from_json_main", {{"data", data}}), "sucess");
    }
    EXPECT_EQ(count_of("images"), 0);
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/resources/images"));
}

}  // namespace
