// import_element through the dispatcher: element, template and bucket-list bundles, with bundles
// encrypted by the real large-file cipher around archives written by libzip in the test.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "core/json_depth.h"
#include "handlers/content_test_support.h"
#include "handlers/import/bundle_builder.h"
#include "handlers/import/element_import.h"
#include "core/whole_file.h"

namespace {

namespace fs = std::filesystem;
using bundle_test::file;
using bundle_test::folder;
using bundle_test::tree_of;
using core::Json;

// A JSON text of `depth` arrays, one inside the other: "[[[...]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each test writes a bundle below the app's temp folder, imports it by path, then checks the
// answer, the database rows and the files left in the data folder.
class ElementImport : public handlers_test::ContentTest {
protected:
    // Creates the folder but not the file, which lets a test ask for a path that does not exist.
    fs::path input(const std::string& name) {
        fs::create_directories(app.temp() / "in");
        return app.temp() / "in" / name;
    }
    // write_bundle produces the encrypted form the import expects; write_zip alone gives a bare
    // archive, which fails at decryption.
    fs::path bundle(const std::string& name, const std::vector<bundle_test::ZipEntry>& entries) {
        const fs::path path = input(name);
        bundle_test::write_bundle(path, entries);
        return path;
    }
    // A template bundle as the template export lays it out, with one picture.
    fs::path template_bundle(const std::string& name, const std::string& data_json, const std::string& picture) {
        // The picture's bytes are derived from its name, so two bundles built here with the same
        // picture name hold identical pictures.
        return bundle(name, {folder("assets/"), file("assets/data.json", data_json), folder("assets/images/"),
                             file("assets/images/" + picture, "png of " + picture)});
    }
    // Failures also come back as ordinary answer text, so a test has to compare the answer to tell
    // success from failure.
    std::string import(const fs::path& path) { return call("import_element", {{"filePath", path.string()}}); }
    fs::path user_images() const { return app.data_dir() / "user" / "images"; }
};

TEST_F(ElementImport, AnElementBundleBecomesOneElementRowAndItsPicturesGoToUserImages) {
    // The odd spacing is deliberate: nothing in this document refers to a placed picture, so its
    // text must reach the row unchanged, not parsed and written out again.
    const std::string data = R"({"glm": { "kept" : "as written" }})";
    EXPECT_EQ(import(template_bundle("shape.glm", data, "leaf_1.png")), "SUCCESS");
    EXPECT_EQ(count_of("element"), 1);
    EXPECT_EQ(text_of("SELECT data FROM element"), data);
    EXPECT_TRUE(core::is_uuid(text_of("SELECT id FROM element")));
    EXPECT_EQ(text_of("SELECT inserted_at IS NOT NULL AND updated_at IS NOT NULL FROM element"), "1");
    EXPECT_EQ(*core::read_whole_file(user_images() / "leaf_1.png"), "png of leaf_1.png");
    // The import works in a folder of its own under data/, and it must be gone once the answer is
    // given.
    EXPECT_EQ(tree_of(app.data_dir() / "data"), std::vector<std::string>());
}

TEST_F(ElementImport, ATemplateBundlePointsLocalPicturesAtUserImagesAndAnswersTheRowId) {
    // Only "cat" qualifies: "web" names another host, "plain" has no src, and "text" is a string
    // rather than an object with a src.
    const Json document = {
        {"cat", {{"src", "https://asset.localhost/Users/a/My%20Pics/cat.png"}, {"w", 3}}},
        {"web", {{"src", "https://example.org/dog.png"}}},
        {"plain", {{"w", 1}}},
        {"text", "https://asset.localhost/not/an/object.png"},
    };
    // The document goes in indented, by dump(2), but the row is compared with the compact dump()
    // below, so a template's text is written out anew rather than kept as it came.
    const std::string id = import(template_bundle("lesson.vrq", document.dump(2), "cat.png"));
    ASSERT_TRUE(core::is_uuid(id)) << id;
    EXPECT_EQ(text_of("SELECT id FROM templatemodel"), id);
    Json expected = document;
    // Only the last part of the URL's path survives: /Users/a/My%20Pics/cat.png becomes
    // user/images/cat.png, a path relative to the data folder.
    expected["cat"]["src"] = "user/images/cat.png";
    EXPECT_EQ(text_of("SELECT data FROM templatemodel"), expected.dump());
    EXPECT_TRUE(fs::exists(user_images() / "cat.png"));
}

TEST_F(ElementImport, ABucketListBundleAddsOneRowPerFolderWithADocument) {
    // Folder "three" has a picture but no data.json, so it must yield neither a row nor a placed
    // picture.
    const fs::path first = bundle("pack.vrqb", {
        folder("assets/"),
        folder("assets/one/"), file("assets/one/data.json", R"({"n":1})"), file("assets/one/images/one.png", "1"),
        folder("assets/two/"), file("assets/two/data.json", R"({"n":2})"), file("assets/two/images/two.png", "2"),
        folder("assets/three/"), file("assets/three/images/three.png", "3"),
    });
    EXPECT_EQ(import(first), "Processed .vrqb file successfully");
    EXPECT_EQ(count_of("template_bundles"), 2);
    // The inner query sorts the rows, so the check does not depend on the order in which the
    // folders were visited.
    EXPECT_EQ(text_of("SELECT group_concat(data, ',') FROM (SELECT data FROM template_bundles ORDER BY data)"),
              R"({"n":1},{"n":2})");
    EXPECT_TRUE(fs::exists(user_images() / "one.png"));
    EXPECT_TRUE(fs::exists(user_images() / "two.png"));
    EXPECT_FALSE(fs::exists(user_images() / "three.png"));

    // A later bundle adds its own folders only, never the earlier bundle's again.
    const fs::path second = bundle("more.vrqb", {file("assets/four/data.json", R"({"n":4})")});
    EXPECT_EQ(import(second), "Processed .vrqb file successfully");
    EXPECT_EQ(count_of("template_bundles"), 3);
    EXPECT_EQ(tree_of(app.data_dir() / "data"), std::vector<std::string>());
}

TEST_F(ElementImport, FailuresResolveWithTheTextOfTheFailedStep) {
    // A valid archive that was never encrypted, so the import stops at the decrypting step.
    const fs::path plain = input("plain.glm");
    bundle_test::write_zip(plain, {file("assets/data.json", "{}")});
    // Decrypts and unpacks, but holds no data.json, so it reaches the reading step and fails
    // there.
    const fs::path no_document = bundle("bare.glm", {folder("assets/images/")});
    const fs::path not_json = template_bundle("broken.vrq", "{ nope", "x.png");
    // The extension is matched by case, and the refusal repeats it as written. The content is a
    // valid template bundle, so the name alone causes the refusal.
    const fs::path upper = template_bundle("pack.VRQ", "{}", "y.png");
    const fs::path no_extension = template_bundle("pack", "{}", "z.png");

    struct Case {
        std::string path;
        std::string starts_with;
    };
    // Each path fails at a different point. The last one ends in "..", which gives no file name to
    // work with, though the folder it leads to exists.
    const std::vector<Case> cases = {
        {plain.string(), "Failed to decrypt file: Decrypting large file: authentication failed"},
        {no_document.string(), "Failed to read data file"},
        {not_json.string(), "Failed to parse data file: "},
        {upper.string(), "Unsupported file type: VRQ"},
        {no_extension.string(), "Unsupported file type: "},
        {input("missing.glm").string(), "Failed to move file: "},
        {(app.temp() / "in" / "..").string(), "Invalid file path"},
    };
    for (const Case& c : cases) {
        const std::string answer = import(c.path);
        EXPECT_TRUE(answer.starts_with(c.starts_with)) << c.path << ": " << answer;
    }
    EXPECT_EQ(count_of("element") + count_of("templatemodel"), 0);
    // The failed decryptions, reads and parses must clear their working folders just as a finished
    // import does.
    EXPECT_EQ(tree_of(app.data_dir() / "data"), std::vector<std::string>());
}

TEST_F(ElementImport, DocumentsNestedTooDeepAreRefusedByEveryBundleKind) {
    const std::string refusal = "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
    // The object around the arrays adds one level, so 513 arrays make a document 514 deep. The far
    // larger depth checks that such a document is refused with the same text instead of exhausting
    // the stack.
    for (const std::size_t depth : {std::size_t{513}, std::size_t{100'000}}) {
        SCOPED_TRACE(depth);
        const std::string deep = R"({"glm": )" + nested_arrays(depth) + "}";
        EXPECT_EQ(import(template_bundle("deep.glm", deep, "a.png")), refusal);
        EXPECT_EQ(import(template_bundle("deep.vrq", deep, "b.png")), refusal);
        // A bucket list reads its documents from one folder down, so it needs its own check that
        // the same limit applies there.
        EXPECT_EQ(import(bundle("deep.vrqb", {file("assets/one/data.json", deep)})), refusal);
    }
    EXPECT_EQ(count_of("element") + count_of("templatemodel") + count_of("template_bundles"), 0);
    EXPECT_EQ(tree_of(app.data_dir() / "data"), std::vector<std::string>());
}

TEST_F(ElementImport, ARepeatedImportAddsNoRowAndAPictureOfTheSameNameGoesBesideTheUsersOwn) {
    // Both bundles carry the document "{}" and the same picture bytes, so the second import finds
    // its row and its picture already present.
    ASSERT_EQ(import(template_bundle("first.glm", "{}", "same.png")), "SUCCESS");
    // The same content again: the picture is reused and no second row is added.
    EXPECT_EQ(import(template_bundle("second.glm", "{}", "same.png")), "SUCCESS");
    EXPECT_EQ(count_of("element"), 1);
    EXPECT_EQ(tree_of(user_images()), std::vector<std::string>({"same.png"}));

    // A different picture of that name goes under a free name, and the document is pointed there.
    const fs::path other = bundle("third.glm", {file("assets/data.json", R"({"m": {"src": "user/images/same.png"}})"),
                                                file("assets/images/same.png", "other bytes")});
    EXPECT_EQ(import(other), "SUCCESS");
    // The user's file keeps its bytes; the newcomer takes the number instead.
    EXPECT_EQ(*core::read_whole_file(user_images() / "same.png"), "png of same.png");
    EXPECT_EQ(*core::read_whole_file(user_images() / "same_1.png"), "other bytes");
    // The third document differs from "{}", so it counts as new content and gets its own row.
    EXPECT_EQ(count_of("element"), 2);
    // The space after each colon is gone: once a reference is changed, the document is written out
    // again in compact form, unlike an untouched one.
    EXPECT_EQ(text_of("SELECT data FROM element WHERE data LIKE '%same_1%'"), R"({"m":{"src":"user/images/same_1.png"}})");
}

TEST_F(ElementImport, ARefusedInsertAddsNoRowAndLeavesNoPictureBehind) {
    // Makes inserts into this table fail, so the import gets as far as the database before it
    // stops. The answer joins the failed step's own text with the database's message.
    fail_every("INSERT", "templatemodel");
    EXPECT_EQ(import(template_bundle("t.vrq", "{}", "t.png")), "Failed to insert template: injected failure");
    fail_every("INSERT", "element");
    EXPECT_EQ(import(template_bundle("e.glm", "{}", "e.png")), "Error saving new element: injected failure");
    // The second template of a bucket list is refused, whichever comes first: the first goes too.
    exec("CREATE TRIGGER second_bundle_row BEFORE INSERT ON template_bundles "
         "WHEN (SELECT COUNT(*) FROM template_bundles) >= 1 BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    // The trigger lets the first insert through, as it counts 0 rows, and aborts the second, which
    // counts 1. Ending with 0 rows therefore shows that the first was undone.
    const fs::path pack = bundle("pack.vrqb", {file("assets/one/data.json", R"({"n":1})"), file("assets/one/images/one.png", "1"),
                                               file("assets/two/data.json", R"({"n":2})"), file("assets/two/images/two.png", "2")});
    EXPECT_EQ(import(pack), "Error saving new element: injected failure");
    EXPECT_EQ(count_of("templatemodel") + count_of("element") + count_of("template_bundles"), 0);
    // Covers all three failed imports at once: t.png, e.png, one.png and two.png must all be
    // absent.
    EXPECT_EQ(tree_of(user_images()), std::vector<std::string>());
}

TEST_F(ElementImport, UnsafeArchiveEntriesAreSkippedAndNothingLandsOutsideTheImportFolder) {
    // Two entries climb out with "..", one is absolute and one is a symbolic link. The ordinary
    // document and ok.png beside them show that the rest of the bundle is still imported.
    const fs::path hostile = bundle("hostile.glm", {
        file("assets/data.json", "{}"),
        file("../escape.txt", "out"),
        file("assets/../../escape2.txt", "out"),
        file("/tmp/absolute-from-bundle.txt", "out"),
        bundle_test::link("assets/images/link.png", "/etc/passwd"),
        file("assets/images/ok.png", "ok"),
    });
    EXPECT_EQ(import(hostile), "SUCCESS");
    EXPECT_FALSE(fs::exists(app.data_dir() / "escape.txt"));
    // The import folder lies inside data/, so one step up is data/ itself and two steps up is the
    // data folder; escape.txt is looked for in both.
    EXPECT_FALSE(fs::exists(app.data_dir() / "data" / "escape.txt"));
    EXPECT_FALSE(fs::exists(app.data_dir() / "escape2.txt"));
    // This path is outside the test's temp folder, so a file already there from elsewhere would
    // fail the check.
    EXPECT_FALSE(fs::exists(fs::path("/tmp/absolute-from-bundle.txt")));
    EXPECT_TRUE(fs::exists(user_images() / "ok.png"));
    // symlink_status looks at the link itself. A plain exists() would follow it, and would report
    // a dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user_images() / "link.png")));
}

TEST(PointSourcesAtUserImages, RewritesOnlyLocalAssetSourcesOfTopLevelMembers) {
    struct Case {
        std::string src;
        std::string expected;
    };
    // The path is decoded before its last part is taken: C%3A%5Cpics%5Cdog.png becomes
    // C:\pics\dog.png, and the backslash separates too, leaving dog.png. An invalid escape such as
    // %zz stays as text. A last part that is empty or ".." gives no file name, so the source is
    // left alone.
    const std::vector<Case> cases = {
        {"https://asset.localhost/Users/a/My%20Pics/cat.png", "user/images/cat.png"},
        {"https://asset.localhost/cat.png", "user/images/cat.png"},
        {"https://asset.localhost/C%3A%5Cpics%5Cdog.png", "user/images/dog.png"},
        {"https://asset.localhost/a/%2E%2E", "https://asset.localhost/a/%2E%2E"},
        {"https://asset.localhost/a/", "https://asset.localhost/a/"},
        {"https://asset.localhost/bad%zz.png", "user/images/bad%zz.png"},
        {"asset://localhost/cat.png", "asset://localhost/cat.png"},
        {"user/images/cat.png", "user/images/cat.png"},
    };
    for (const Case& c : cases) {
        // The same source sits one level and two levels down; only the first may change, since the
        // rewrite does not descend into nested objects.
        Json document = {{"m", {{"src", c.src}}}, {"nested", {{"inner", {{"src", c.src}}}}}};
        handlers::import::point_sources_at_user_images(document);
        EXPECT_EQ(document["m"]["src"], c.expected) << c.src;
        EXPECT_EQ(document["nested"]["inner"]["src"], c.src);
    }
    // An array at the top has no named members, so the call must leave it as it is, even though
    // its element holds a local source.
    Json not_object = Json::array({Json{{"src", "https://asset.localhost/x.png"}}});
    handlers::import::point_sources_at_user_images(not_object);
    EXPECT_EQ(not_object[0]["src"], "https://asset.localhost/x.png");
}

}  // namespace
