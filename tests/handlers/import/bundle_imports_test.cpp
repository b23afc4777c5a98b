// Template and component bundle imports through the dispatcher, with bundles encrypted by the real
// large-file cipher around archives written by libzip in the test.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "core/json_depth.h"
#include "handlers/content_test_support.h"
#include "handlers/import/bundle_builder.h"
#include "core/whole_file.h"

namespace {

namespace fs = std::filesystem;
using bundle_test::file;
using bundle_test::folder;
using bundle_test::tree_of;
using core::Json;

// A JSON text of `depth` arrays, one inside the other: "[[[...]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class BundleImports : public handlers_test::ContentTest {
protected:
    fs::path input(const std::string& name) {
        fs::create_directories(app.temp() / "in");
        return app.temp() / "in" / name;
    }
    // A template bundle as the template export lays it out.
    fs::path template_bundle(const std::string& name, const std::string& data_json) {
        const fs::path path = input(name);
        bundle_test::write_bundle(path, {folder("assets/"), file("assets/data.json", data_json), folder("assets/images/"),
                                         file("assets/images/photo_1.png", "png bytes")});
        return path;
    }
    // A component bundle as the component export lays it out.
    fs::path component_bundle(const std::string& name, const std::string& components_json) {
        const fs::path path = input(name);
        bundle_test::write_bundle(path, {folder("components/"), file("components/components.json", components_json),
                                         folder("components/images/"), file("components/images/a.png", "png")});
        return path;
    }
    std::vector<std::string> staging_left(const std::string& area) { return tree_of(app.data_dir() / area); }
};

// ---- import_vrq_as_template ----------------------------------------------------------------------

TEST_F(BundleImports, ATemplateBundleBecomesOneTemplateRowNamedAfterTheFile) {
    const fs::path bundle = template_bundle("Lesson plan.final.vrq", R"({ "store" : { "a" : [1, 2] } })");
    EXPECT_EQ(call("import_vrq_as_template", {{"filePath", bundle.string()}}),
              "Successfully imported template: Lesson plan.final");
    EXPECT_EQ(count_of("templates"), 1);
    EXPECT_EQ(text_of("SELECT name || '|' || thumbnail || '|' || sheet || '|' || orientation FROM templates"),
              R"(Lesson plan.final||{"store":{"a":[1,2]}}|P)");
    EXPECT_TRUE(core::is_uuid(text_of("SELECT id FROM templates")));
    // Its picture goes into the user's images, and nothing else of the bundle stays behind.
    EXPECT_EQ(*core::read_whole_file(app.data_dir() / "user" / "images" / "photo_1.png"), "png bytes");
    EXPECT_EQ(staging_left("temp_import"), std::vector<std::string>());
    EXPECT_TRUE(fs::exists(bundle));
}

TEST_F(BundleImports, TemplateImportFailuresNameTheStepAndLeaveNoStagingBehind) {
    // A good bundle first, so that a later bundle lacking its document cannot pick up this one's.
    ASSERT_EQ(call("import_vrq_as_template", {{"filePath", template_bundle("good.vrq", "{}").string()}}),
              "Successfully imported template: good");

    const fs::path no_document = input("empty.vrq");
    bundle_test::write_bundle(no_document, {folder("assets/"), folder("assets/images/")});
    const fs::path not_json = template_bundle("broken.vrq", "{ not json");
    const fs::path deep = template_bundle("deep.vrq", std::string(100000, '[') + std::string(100000, ']'));
    const fs::path plain = input("plain.vrq");
    bundle_test::write_zip(plain, {file("assets/data.json", "{}")});

    struct Case {
        std::string path;
        std::string starts_with;
    };
    const std::vector<Case> cases = {
        {no_document.string(), "Failed to read project data: "},
        {not_json.string(), "Failed to parse project data: "},
        {deep.string(), "Failed to parse project data: "},
        {plain.string(), "Failed to decrypt file: Decrypting large file: authentication failed"},
        {input("missing.vrq").string(), "Failed to copy VRQ file: "},
        {(app.temp() / "in" / "..").string(), "Invalid file path"},
        {(app.temp() / "in").string() + "/", "Invalid file path"},
    };
    for (const Case& c : cases) {
        const std::string error = rejection("import_vrq_as_template", {{"filePath", c.path}});
        EXPECT_TRUE(error.starts_with(c.starts_with)) << c.path << ": " << error;
    }
    EXPECT_EQ(count_of("templates"), 1);
    EXPECT_EQ(staging_left("temp_import"), std::vector<std::string>());
}

TEST_F(BundleImports, TwoTemplateImportsAtOnceEachUseTheirOwnFolder) {
    const fs::path first = template_bundle("first.vrq", R"({"n":1})");
    const fs::path second = template_bundle("second.vrq", R"({"n":2})");
    core::Result<core::Json> answers[2];
    std::thread other([&] { answers[1] = app.invoke("import_vrq_as_template", {{"filePath", second.string()}}); });
    answers[0] = app.invoke("import_vrq_as_template", {{"filePath", first.string()}});
    other.join();
    ASSERT_TRUE(answers[0] && answers[1]);
    EXPECT_EQ(*answers[0], "Successfully imported template: first");
    EXPECT_EQ(*answers[1], "Successfully imported template: second");
    EXPECT_EQ(text_of("SELECT sheet FROM templates WHERE name = 'first'"), R"({"n":1})");
    EXPECT_EQ(text_of("SELECT sheet FROM templates WHERE name = 'second'"), R"({"n":2})");
    EXPECT_EQ(staging_left("temp_import"), std::vector<std::string>());
}

// ---- import_custom_vrq ---------------------------------------------------------------------------

TEST_F(BundleImports, AComponentBundleBecomesAProjectNamedTestWithTheDocumentUnchanged) {
    const std::string document = R"({ "pages" : [ ],  "kept": "as written" })";
    const fs::path bundle = component_bundle("lesson.vrq", document);
    EXPECT_EQ(call("import_custom_vrq", {{"filePath", bundle.string()}}), "Import successful!");
    EXPECT_EQ(count_of("projects"), 1);
    EXPECT_EQ(text_of("SELECT sheet FROM projects"), document);
    EXPECT_EQ(text_of("SELECT name || '|' || thumbnail || '|' || orientation || '|' || user_id || '|' || initial "
                      "FROM projects"),
              "test|||10|1");
    EXPECT_EQ(text_of("SELECT inserted_at FROM projects"), "<null>");
    EXPECT_EQ(text_of("SELECT office_kind FROM projects"), "<null>");
    EXPECT_TRUE(core::is_uuid(text_of("SELECT id FROM projects")));
    // The signed-in profile owns the next one.
    exec("INSERT INTO users (id, name, is_logged_in) VALUES ('u-7', 'Ada', 'true');");
    EXPECT_EQ(call("import_custom_vrq", {{"filePath", bundle.string()}}), "Import successful!");
    EXPECT_EQ(count_of("projects"), 2);
    EXPECT_EQ(text_of("SELECT COUNT(*) FROM projects WHERE user_id = 'u-7'"), "1");
    EXPECT_EQ(staging_left("data"), std::vector<std::string>());
    EXPECT_TRUE(fs::exists(bundle));
}

TEST_F(BundleImports, AComponentBundleWithoutItsDocumentIsRefusedEvenAfterAnEarlierImport) {
    ASSERT_EQ(call("import_custom_vrq", {{"filePath", component_bundle("first.vrq", "{}").string()}}),
              "Import successful!");
    const fs::path bare = input("bare.vrq");
    bundle_test::write_bundle(bare, {folder("components/"), folder("components/images/")});
    EXPECT_EQ(rejection("import_custom_vrq", {{"filePath", bare.string()}}), "Failed to read data file");
    EXPECT_EQ(count_of("projects"), 1);
    EXPECT_EQ(staging_left("data"), std::vector<std::string>());
}

TEST_F(BundleImports, AComponentBundleNestedTooDeepIsRefusedAndLaterOpensStillWork) {
    const std::string refusal = "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
    for (const std::size_t depth : {std::size_t{513}, std::size_t{200'000}}) {
        const std::string document = R"({"pages": )" + nested_arrays(depth) + "}";
        EXPECT_EQ(rejection("import_custom_vrq", {{"filePath", component_bundle("deep.vrq", document).string()}}), refusal)
            << depth;
    }
    // At the limit the document is still taken as it is.
    const std::string deepest = nested_arrays(core::kMaxJsonDepth);
    EXPECT_EQ(call("import_custom_vrq", {{"filePath", component_bundle("deepest.vrq", deepest).string()}}),
              "Import successful!");
    EXPECT_EQ(count_of("projects"), 1);
    EXPECT_EQ(call("get_project_by_id", {{"ids", {text_of("SELECT id FROM projects")}}})[0]["sheet"], deepest);
    EXPECT_EQ(staging_left("data"), std::vector<std::string>());
}

TEST_F(BundleImports, ComponentImportFailuresRejectAndAddNothing) {
    const fs::path plain = input("plain.vrq");
    bundle_test::write_zip(plain, {file("components/components.json", "{}")});
    EXPECT_TRUE(rejection("import_custom_vrq", {{"filePath", plain.string()}}).starts_with("Failed to unzip: "));
    EXPECT_EQ(rejection("import_custom_vrq", {{"filePath", input("missing.vrq").string()}}), "Failed to move vrq file");
    EXPECT_EQ(rejection("import_custom_vrq", {{"filePath", (app.temp() / "in" / "..").string()}}),
              "Invalid file path");

    fail_every("INSERT", "projects");
    EXPECT_EQ(rejection("import_custom_vrq", {{"filePath", component_bundle("ok.vrq", "{}").string()}}),
              "Error saving new components: injected failure");
    EXPECT_EQ(count_of("projects"), 0);
    EXPECT_EQ(staging_left("data"), std::vector<std::string>());
    // The pictures the refused import had placed are taken away again.
    EXPECT_EQ(staging_left("user/images"), std::vector<std::string>());
}

TEST_F(BundleImports, ARefusedTemplateInsertLeavesNoPictureButKeepsTheUsersOwn) {
    fs::create_directories(app.data_dir() / "user" / "images");
    std::ofstream(app.data_dir() / "user" / "images" / "photo_1.png") << "png bytes";
    fail_every("INSERT", "templates");
    const fs::path bundle = input("pics.vrq");
    bundle_test::write_bundle(bundle, {file("assets/data.json", "{}"), file("assets/images/photo_1.png", "png bytes"),
                                       file("assets/images/new.png", "new")});
    EXPECT_EQ(rejection("import_vrq_as_template", {{"filePath", bundle.string()}}),
              "Failed to create template in database: injected failure");
    EXPECT_EQ(staging_left("user/images"), std::vector<std::string>({"photo_1.png"}));
}

}  // namespace
