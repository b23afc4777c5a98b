// Bundles written by the app's own exports and read back by its imports: a template bundle as a
// template, an element and a template model, and a component bundle as a project.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/uuid.h"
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
    EXPECT_EQ(imported_pictures(), std::vector<std::string>());
    EXPECT_EQ(tree_of(app.data_dir() / "temp_import"), std::vector<std::string>());
}

TEST_F(BundleRoundTrip, ATemplateBundleImportsAsAnElementAndAsATemplateModelWithItsPicture) {
    const std::string document = R"({"glm": {"kept": "as written"} })";
    export_template(document, out("shape.glm"));
    EXPECT_EQ(call("import_element", {{"filePath", out("shape.glm").string()}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT data FROM element"), document);
    const std::vector<std::string> pictures = imported_pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(std::regex_match(pictures[0], std::regex("photo_[0-9a-f-]{36}\\.png"))) << pictures[0];
    EXPECT_EQ(*core::read_whole_file(app.data_dir() / "user" / "images" / pictures[0]), "photo bytes");

    const Json model = {{"img", {{"src", "https://asset.localhost/home/u/My%20Pics/cat.png"}}}};
    export_template(model.dump(), out("lesson.vrq"));
    const std::string id = call("import_element", {{"filePath", out("lesson.vrq").string()}});
    EXPECT_EQ(text_of("SELECT data FROM templatemodel WHERE id = '" + id + "'"),
              R"({"img":{"src":"user/images/cat.png"}})");
    EXPECT_EQ(imported_pictures().size(), 2u);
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
    EXPECT_EQ(imported_pictures(), std::vector<std::string>());
    EXPECT_EQ(import_folders_left(), std::vector<std::string>());
}

}  // namespace
