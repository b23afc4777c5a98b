// Loading projects with get_project_by_id: the rows in the order asked, and the repair of the image
// references of their canvas documents in the answer only.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "handlers/assets/placeholder.h"
#include "handlers/components/asset_repair.h"
#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

// A JSON text of `depth` arrays, one inside the other: "[[[...]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
using handlers::components::RepairFolders;
using handlers::components::repair_image_references;

// A canvas document whose one image shape has `src`.
std::string sheet_with(const std::string& src, const std::string& type = "VrqImage",
                       const std::string& key = "shape:1") {
    // Two-element lists that begin with a string become object members in this JSON library, so
    // the braces build {"store": {"document:doc": ..., key: ...}}. The type and key can be changed
    // to make records that the repair must pass over.
    Json sheet = {{"store", {{"document:doc", {{"name", "d"}}}, {key, {{"type", type}, {"props", {{"src", src}, {"w", 10}}}}}}}};
    return sheet.dump();
}

// The sheet is JSON held as text inside the answer, so it has to be parsed again before the
// reference can be read.
std::string src_of(const std::string& sheet, const std::string& key = "shape:1") {
    return Json::parse(sheet)["store"][key]["props"]["src"].get<std::string>();
}

// Projects are written straight to the table, so a test can store a sheet that is not JSON or give
// two rows the same id.
class ProjectLoading : public handlers_test::ContentTest {
protected:
    void insert_project(const std::string& id, const std::string& sheet) {
        auto done = store->execute("INSERT INTO projects (id, name, sheet) VALUES (?1, 'Doc', ?2)",
                                   {db::Value(id), db::Value(sheet)});
        ASSERT_TRUE(done) << done.error();
    }
};

TEST_F(ProjectLoading, AMissingImageBecomesThePlaceholderMadeFromBuiltInBytes) {
    const std::string stored = sheet_with("user/images/gone.png");
    // No file gone.png is written, so the reference points at nothing and the load has to supply
    // the placeholder itself.
    insert_project("p1", stored);
    const Json rows = call("get_project_by_id", {{"ids", {"p1"}}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(src_of(rows[0]["sheet"]), "user/assets/placeholder.png");
    const fs::path placeholder = app.data_dir() / "user" / "assets" / "placeholder.png";
    ASSERT_TRUE(fs::exists(placeholder));
    // The size identifies the picture: 70 bytes is the built-in one.
    EXPECT_EQ(fs::file_size(placeholder), 70u);
    EXPECT_EQ(text_of("SELECT sheet FROM projects"), stored);  // the stored row is unchanged
}

TEST_F(ProjectLoading, RowsComeInTheOrderAskedAndUnknownIdsGiveNothing) {
    const std::string kept = sheet_with("https://example.org/cat.png");
    insert_project("a", kept);
    // Two rows share the id "b", and both must be returned. Asking for b, missing, a gives three
    // rows: two for b in the order they were inserted, none for missing, one for a. The equal
    // count of ids and rows is a coincidence.
    insert_project("b", "not json");
    insert_project("b", kept);
    const Json rows = call("get_project_by_id", {{"ids", {"b", "missing", "a"}}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["sheet"], "not json");
    EXPECT_EQ(rows[1]["sheet"], kept);  // byte for byte when nothing changed
    EXPECT_EQ(rows[2]["id"], "a");
    // An empty list of ids is a valid request and gives an empty array, not a rejection.
    EXPECT_EQ(call("get_project_by_id", {{"ids", Json::array()}}), Json::array());
}

TEST_F(ProjectLoading, ASheetNestedTooDeepToRepairIsAnsweredAsItIsStored) {
    // An image reference that would be repaired, beside a member nested deeper than the reader allows.
    for (const std::size_t depth : {std::size_t{513}, std::size_t{200'000}}) {
        SCOPED_TRACE(depth);
        // The sheet is put together as text, so the test does not build a JSON value of this depth
        // itself. The depths 513 and 200,000 must behave alike: the reader refuses the sheet, and
        // the stored text is the answer.
        const std::string stored = R"({"store": {"shape:1": {"type": "VrqImage", "props": )"
                                   R"({"src": "https://asset.localhost/x/cat.png"}}}, "deep": )" +
                                   nested_arrays(depth) + "}";
        const std::string id = "deep-" + std::to_string(depth);
        insert_project(id, stored);
        // The second load shows that the first did not alter the row or leave anything behind that
        // changes the answer.
        for (int open = 0; open < 2; ++open) {
            const Json rows = call("get_project_by_id", {{"ids", {id}}});
            ASSERT_EQ(rows.size(), 1u);
            // Plain equality inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
            // sheets, each with 400,000 brackets at the larger depth.
            EXPECT_TRUE(rows[0]["sheet"] == stored);
        }
    }
}

TEST(AssetRepair, ReferencesAreRepairedByTheirForm) {
    testkit::TempDir temp;
    const fs::path data = temp.path() / "data";
    fs::create_directories(data / "user" / "images");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // first repair looks for it.
    std::ofstream(data / "user" / "images" / "here.png") << "png";
    const RepairFolders folders{data, std::nullopt};
    struct Case {
        const char* src;
        const char* expected;  // nullptr: left as it is
    };
    // An asset.localhost address becomes user/images/ plus the text after its last slash:
    // /x/y/cat.png gives user/images/cat.png, though no such file exists here. Encoded slashes are
    // not decoded, so %2Fhome...cat.png stays one long name, and an address ending in a slash has
    // no name and is left alone. Other web addresses, data: and blob: are left too. A plain path
    // is checked on disk, relative ones under the data folder, and a missing file gives the
    // placeholder.
    const Case cases[] = {
        {"http://asset.localhost/%2Fhome%2Fu%2Fuser%2Fimages%2Fcat.png", "user/images/%2Fhome%2Fu%2Fuser%2Fimages%2Fcat.png"},
        {"https://asset.localhost/x/y/cat.png", "user/images/cat.png"},
        {"https://asset.localhost/x/", nullptr},
        {"https://example.org/cat.png", nullptr},
        {"data:image/png;base64,AAAA", nullptr},
        {"blob:abc", nullptr},
        {"user/images/here.png", nullptr},
        {"user/images/gone.png", "user/assets/placeholder.png"},
        {"/definitely/not/here.png", "user/assets/placeholder.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        const std::optional<std::string> repaired = repair_image_references(sheet_with(c.src), folders);
        // No value means that nothing was changed, which lets a caller keep the stored text byte
        // for byte instead of writing the JSON out again.
        if (c.expected == nullptr) {
            EXPECT_FALSE(repaired);
        } else {
            ASSERT_TRUE(repaired);
            EXPECT_EQ(src_of(*repaired), c.expected);
        }
    }
}

TEST(AssetRepair, OnlyVrqImageShapesOfTheStoreAreLookedAt) {
    testkit::TempDir temp;
    const RepairFolders folders{temp.path(), std::nullopt};
    // Each call breaks one condition: the shape type, the "shape:" key, the "store" member, an
    // object at the top, and text that parses at all. The last ones must give no value instead of
    // throwing.
    EXPECT_FALSE(repair_image_references(sheet_with("user/images/gone.png", "image"), folders));
    EXPECT_FALSE(repair_image_references(sheet_with("user/images/gone.png", "VrqImage", "asset:1"), folders));
    EXPECT_FALSE(repair_image_references(R"({"shapes": []})", folders));
    EXPECT_FALSE(repair_image_references(R"([1, 2])", folders));
    EXPECT_FALSE(repair_image_references("", folders));
}

TEST(AssetRepair, ThePackagedPictureIsPreferredAndAnExistingPlaceholderKept) {
    testkit::TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path resources = temp.path() / "resources";
    fs::create_directories(resources / "placeholders");
    // The contents serve as markers by length: "pattern" has 7 bytes and "mine" has 4, while the
    // built-in picture has 70.
    std::ofstream(resources / "placeholders" / "pattern.png") << "pattern";
    ASSERT_TRUE(handlers::assets::ensure_user_placeholder(data, resources));
    const fs::path placeholder = data / "user" / "assets" / "placeholder.png";
    EXPECT_EQ(fs::file_size(placeholder), 7u);
    // This overwrites the placeholder in the folder that the first call created. The second call
    // has no packaged picture to offer and must still keep these 4 bytes rather than write the
    // built-in ones.
    std::ofstream(placeholder) << "mine";
    ASSERT_TRUE(handlers::assets::ensure_user_placeholder(data, std::nullopt));
    EXPECT_EQ(fs::file_size(placeholder), 4u);
}

}  // namespace
