// Bundles written by the app's own exports and read back by its imports: a template bundle as a
// template, an element and a template model, and a component bundle as a project; and bundles
// carried from one data folder to a fresh one, whose pictures must come along.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/text.h"
#include "core/uuid.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "handlers/container/asset_refs.h"
#include "handlers/content_test_support.h"
#include "handlers/import/bundle_builder.h"
#include "core/whole_file.h"

namespace {

namespace fs = std::filesystem;
using bundle_test::tree_of;
using core::Json;

class BundleRoundTrip : public handlers_test::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        fs::create_directories(app.data_dir() / "user" / "images");
        std::ofstream(app.data_dir() / "user" / "images" / "photo.png") << "photo bytes";
        fs::create_directories(app.temp() / "out");
    }
    fs::path out(const std::string& name) const { return app.temp() / "out" / name; }
    // The template export of `document` with the one picture, to `path`.
    void export_template(const std::string& document, const fs::path& path) {
        ASSERT_EQ(call("export", {{"jsonData", document},
                                  {"images", Json::array({"user/images/photo.png"})},
                                  {"path", path.string()},
                                  {"dataType", "vrq"}}),
                  "Export successful");
    }
    // The imports' own folders left in data/ (the exports' staging there is theirs).
    std::vector<std::string> import_folders_left() {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(app.data_dir() / "data", ec)) {
            if (core::is_uuid(entry.path().filename().string())) left.push_back(entry.path().filename().string());
        }
        return left;
    }
    // The pictures in user/images other than the original.
    std::vector<std::string> imported_pictures() {
        std::vector<std::string> names;
        for (const std::string& name : tree_of(app.data_dir() / "user" / "images")) {
            if (name != "photo.png") names.push_back(name);
        }
        return names;
    }
};

TEST_F(BundleRoundTrip, ATemplateBundleImportsAsATemplateWithTheSameDocument) {
    const std::string document = R"({"store":{"shape:1":{"type":"VrqImage","props":{"src":"user/images/photo.png"}}}})";
    export_template(document, out("Week 1.vrq"));
    EXPECT_EQ(call("import_vrq_as_template", {{"filePath", out("Week 1.vrq").string()}}),
              "Successfully imported template: Week 1");
    EXPECT_EQ(text_of("SELECT sheet FROM templates WHERE name = 'Week 1'"), Json::parse(document).dump());
    // The picture is the user's own photo.png again: reused, not copied a second time.
    EXPECT_EQ(imported_pictures(), std::vector<std::string>());
    EXPECT_EQ(tree_of(app.data_dir() / "temp_import"), std::vector<std::string>());
}

TEST_F(BundleRoundTrip, ATemplateBundleImportsAsAnElementAndAsATemplateModelWithItsPicture) {
    const std::string document = R"({"glm": {"kept": "as written"} })";
    export_template(document, out("shape.glm"));
    EXPECT_EQ(call("import_element", {{"filePath", out("shape.glm").string()}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT data FROM element"), document);
    // The export stored photo.png as photo_<uuid>.png; it comes back under its own name, which
    // already holds the same bytes.
    EXPECT_EQ(imported_pictures(), std::vector<std::string>());

    const Json model = {{"img", {{"src", "https://asset.localhost/home/u/My%20Pics/photo.png"}}}};
    std::ofstream(app.data_dir() / "user" / "images" / "photo.png") << "edited since";
    export_template(model.dump(), out("lesson.vrq"));
    std::ofstream(app.data_dir() / "user" / "images" / "photo.png") << "edited again";
    const std::string id = call("import_element", {{"filePath", out("lesson.vrq").string()}});
    EXPECT_EQ(text_of("SELECT data FROM templatemodel WHERE id = '" + id + "'"),
              R"({"img":{"src":"user/images/photo_1.png"}})");
    EXPECT_EQ(imported_pictures(), std::vector<std::string>({"photo_1.png"}));
    EXPECT_EQ(*core::read_whole_file(app.data_dir() / "user" / "images" / "photo_1.png"), "edited since");
    EXPECT_EQ(import_folders_left(), std::vector<std::string>());
}

TEST_F(BundleRoundTrip, AComponentBundleImportsAsAProjectWithTheSameDocument) {
    const std::string document = R"({ "pages": [ {"id": "p1"} ] })";
    ASSERT_EQ(call("export_custom", {{"data", document},
                                     {"images", Json::array({"user/images/photo.png"})},
                                     {"name", out("parts.vrq").string()}}),
              "sucess");
    EXPECT_EQ(call("import_custom_vrq", {{"filePath", out("parts.vrq").string()}}), "Import successful!");
    EXPECT_EQ(text_of("SELECT name || '|' || sheet FROM projects"), "test|" + document);
    EXPECT_EQ(imported_pictures(), std::vector<std::string>());  // the same photo.png, reused
    EXPECT_EQ(import_folders_left(), std::vector<std::string>());
}

// ---- From one data folder to a fresh one --------------------------------------------------------

// What one machine's web interface writes: a local-file URL holding the absolute path of a
// picture in that machine's data folder.
std::string local_file_url(const fs::path& data_dir, const std::string& relative) {
    return "https://asset.localhost/" + core::percent_encode((data_dir / relative).string());
}

// A canvas document with an image shape and an image asset record, each naming a picture.
Json canvas_naming(const fs::path& data_dir) {
    return {{"store",
             {{"shape:photo", {{"type", "VrqImage"}, {"props", {{"src", local_file_url(data_dir, "user/images/photo.png")}}}}},
              {"asset:leaf",
               {{"typeName", "asset"}, {"type", "image"}, {"props", {{"src", local_file_url(data_dir, "user/images/leaf.png")}}}}}}}};
}

// The bytes of every file the document's picture references name in `data_dir`; a reference that
// names no file, or the placeholder a load puts in place of a missing picture, fails the test.
std::multiset<std::string> pictures_named_by(const std::string& sheet, const fs::path& data_dir) {
    std::set<std::string> paths;
    handlers::container::collect_asset_refs(Json::parse(sheet), paths);
    std::multiset<std::string> contents;
    for (const std::string& path : paths) {
        EXPECT_NE(path, "user/assets/placeholder.png") << sheet;
        const auto bytes = core::read_whole_file(data_dir / path);
        EXPECT_TRUE(bytes) << path << " named by " << sheet;
        if (bytes) contents.insert(*bytes);
    }
    return contents;
}

std::string only_text(db::Connection& store, const std::string& sql) {
    auto statement = store.prepare(sql);
    EXPECT_TRUE(statement) << statement.error();
    if (!statement) return {};
    auto row = statement->step();
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? statement->column_text(0) : std::string();
}

TEST(BundlesBetweenDataFolders, TemplateAndComponentBundlesBringTheirPicturesAndImportOnce) {
    testkit::TempDir carried;  // the bundles travel from the first data folder to the second here
    const std::vector<std::string> pictures = {"user/images/photo.png", "user/images/leaf.png"};
    {
        testkit::TestApp first;
        fs::create_directories(first.data_dir() / "user" / "images");
        std::ofstream(first.data_dir() / "user" / "images" / "photo.png") << "photo bytes";
        std::ofstream(first.data_dir() / "user" / "images" / "leaf.png") << "leaf bytes";
        const Json canvas = canvas_naming(first.data_dir());
        const Json metadata = {{"author_name", "Ada"}, {"author_email", "ada@example.org"}, {"created_at", "2026-01-01"},
                               {"project_name", "Lesson"}, {"version", "1"}};
        // Both template bundle layouts: pictures beside data.json, and in images/ as <stem>_<uuid>.
        const auto as_vrq = first.invoke("export_as_vrq", {{"data", Json{{"metadata", metadata}, {"editor_state", canvas},
                                                                          {"assets", pictures}}.dump()},
                                                           {"outputPath", (carried / "Lesson.vrq").string()}});
        ASSERT_TRUE(as_vrq && *as_vrq == "Export successful") << (as_vrq ? as_vrq->dump() : as_vrq.error());
        const auto exported = first.invoke("export", {{"jsonData", canvas.dump()}, {"images", pictures},
                                                      {"path", (carried / "Week.vrq").string()}, {"dataType", "vrq"}});
        ASSERT_TRUE(exported && *exported == "Export successful");
        const auto custom = first.invoke("export_custom", {{"data", canvas.dump()}, {"images", pictures},
                                                           {"name", (carried / "parts.vrq").string()}});
        ASSERT_TRUE(custom && *custom == "sucess");
    }

    testkit::TestApp second;
    // This machine has a photo.png of its own, which the imports must neither replace nor use.
    fs::create_directories(second.data_dir() / "user" / "images");
    std::ofstream(second.data_dir() / "user" / "images" / "photo.png") << "another photo";
    auto store = db::Connection::open(db::store_file(second.data_dir()));
    ASSERT_TRUE(store) << store.error();
    const std::multiset<std::string> expected = {"leaf bytes", "photo bytes"};

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first import" : "import again");
        for (const std::string name : {"Lesson", "Week"}) {
            const auto imported = second.invoke("import_vrq_as_template", {{"filePath", (carried / (name + ".vrq")).string()}});
            ASSERT_TRUE(imported) << imported.error();
            EXPECT_EQ(*imported, "Successfully imported template: " + name);
        }
        const auto custom = second.invoke("import_custom_vrq", {{"filePath", (carried / "parts.vrq").string()}});
        ASSERT_TRUE(custom) << custom.error();
        EXPECT_EQ(*custom, "Import successful!");

        EXPECT_EQ(only_text(*store, "SELECT COUNT(*) FROM templates"), "2");
        EXPECT_EQ(only_text(*store, "SELECT COUNT(*) FROM projects"), "1");
        EXPECT_EQ(tree_of(second.data_dir() / "user" / "images"),
                  std::vector<std::string>({"leaf.png", "photo.png", "photo_1.png"}));
        EXPECT_EQ(*core::read_whole_file(second.data_dir() / "user" / "images" / "photo.png"), "another photo");

        const auto templates = second.invoke("get_templates");
        ASSERT_TRUE(templates && templates->size() == 2u);
        for (const Json& row : *templates) {
            EXPECT_EQ(pictures_named_by(row["sheet"].get<std::string>(), second.data_dir()), expected) << row["name"];
        }
        const std::string project_id = only_text(*store, "SELECT id FROM projects");
        const auto projects = second.invoke("get_project_by_id", {{"ids", {project_id}}});
        ASSERT_TRUE(projects && projects->size() == 1u);
        EXPECT_EQ(pictures_named_by((*projects)[0]["sheet"].get<std::string>(), second.data_dir()), expected);
    }
}

}  // namespace
