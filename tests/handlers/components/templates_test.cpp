// The template commands through the dispatcher: saved templates with their author metadata,
// template models read, deleted and used to start a project.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "handlers/components/templates.h"
#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using handlers::components::sheet_with_metadata;

// Adds nothing to the base fixture; the name groups the tests that need a store.
class Templates : public handlers_test::ContentTest {};

TEST_F(Templates, CreatedTemplatesAreNewRowsWithOrientationP) {
    const Json first = call("create_template", {{"name", "Quiz"}, {"thumbnail", "t.png"}, {"sheet", "{}"}});
    EXPECT_TRUE(core::is_uuid(first["id"].get<std::string>()));
    EXPECT_EQ(first["orientation"], "P");
    // The same arguments again make a second row with its own id: a name is no key, and nothing is
    // overwritten.
    const Json second = call("create_template", {{"name", "Quiz"}, {"thumbnail", "t.png"}, {"sheet", "{}"}});
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(call("get_templates").size(), 2u);
}

TEST_F(Templates, TheListCarriesTheAuthorOfTheMetadataFileBesideTheThumbnail) {
    // The metadata file is found by adding ".metadata.json" to the whole thumbnail path, so t.png
    // has t.png.metadata.json beside it. The thumbnail itself does not exist and is not needed.
    const fs::path thumb = app.temp().path() / "t.png";
    std::ofstream(thumb.string() + ".metadata.json")
        << R"({"author_name":"Ada","author_email":"ada@example.org","created_at":"2025-01-31"})";
    const std::string sheet = R"({"name":"Quiz","thumbnail":"t.png","sheet":"{}"})";
    call("create_template", {{"name", "Quiz"}, {"thumbnail", thumb.string()}, {"sheet", sheet}});
    // The same sheet with a thumbnail that has no metadata file must come back unchanged.
    call("create_template", {{"name", "Plain"}, {"thumbnail", "nowhere.png"}, {"sheet", sheet}});
    const Json listed = call("get_templates");
    ASSERT_EQ(listed.size(), 2u);
    // The sheet is compared as text, so order matters: the three author members follow name,
    // thumbnail and sheet.
    EXPECT_EQ(listed[0]["sheet"],
              R"({"name":"Quiz","thumbnail":"t.png","sheet":"{}","author_name":"Ada","author_email":"ada@example.org","created_at":"2025-01-31"})");
    EXPECT_EQ(listed[1]["sheet"], sheet);
    EXPECT_EQ(text_of("SELECT sheet FROM templates LIMIT 1"), sheet);  // the store is unchanged
}

TEST(TemplateMetadata, IncompleteRecordsLeaveTheSheetAlone) {
    const std::string sheet = R"({"name":"Q","thumbnail":"t","sheet":"s"})";
    const std::string metadata = R"({"author_name":"A","author_email":"e","created_at":"c"})";
    // The complete pair succeeds first, so each failure below comes from its one difference: no
    // created_at in the metadata, no "sheet" member in the sheet, text that is not JSON, and
    // metadata that is an array.
    EXPECT_TRUE(sheet_with_metadata(sheet, metadata));
    EXPECT_FALSE(sheet_with_metadata(sheet, R"({"author_name":"A","author_email":"e"})"));
    EXPECT_FALSE(sheet_with_metadata(R"({"name":"Q","thumbnail":"t"})", metadata));
    EXPECT_FALSE(sheet_with_metadata("not json", metadata));
    EXPECT_FALSE(sheet_with_metadata(sheet, "[]"));
}

TEST_F(Templates, ModelsAreReadDeletedAndStartProjects) {
    exec("INSERT INTO templatemodel (id, data) VALUES ('m1', '{\"a\":1}'), ('m2', '{}');");
    EXPECT_EQ(call("get_template_by_id", {{"ids", Json::array()}}), Json::array());
    // The unknown id "zz" is passed over without an error or a null in its place. The model's data
    // is returned as the stored text, not as parsed JSON.
    const Json models = call("get_template_by_id", {{"ids", {"m1", "zz"}}});
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]["data"], "{\"a\":1}");

    // An unknown template answers null instead of rejecting, and must not leave a project behind.
    EXPECT_EQ(call("project_from_template", {{"templateId", "zz"}, {"sheet", "{}"}, {"thumbnail", "t"}}), Json(nullptr));
    EXPECT_EQ(count_of("projects"), 0);
    // The sheet and thumbnail come from the arguments and not from the model's data, which is
    // {"a":1} here. The name is a fixed "test", and inserted_at stays null, unlike a project made
    // by the projects command.
    const Json project = call("project_from_template", {{"templateId", "m1"}, {"sheet", "S"}, {"thumbnail", "T"}});
    EXPECT_EQ(project["name"], "test");
    EXPECT_EQ(project["initial"], false);
    EXPECT_EQ(project["sheet"], "S");
    EXPECT_EQ(project["orientation"], "P");
    EXPECT_EQ(project["user_id"], "10");
    EXPECT_TRUE(project["inserted_at"].is_null());
    EXPECT_EQ(count_of("projects"), 1);

    // An unknown id still answers "SUCCESS", so the answer does not tell whether a row was
    // removed; the count afterwards shows that just m1 went.
    EXPECT_EQ(call("delete_template_models", {{"templateId", "unknown"}}), "SUCCESS");
    EXPECT_EQ(call("delete_template_models", {{"templateId", "m1"}}), "SUCCESS");
    EXPECT_EQ(count_of("templatemodel"), 1);
    EXPECT_EQ(call("update_template", {{"id", "m2"}, {"fields", {{"data", "{\"b\":2}"}}}}), "success");
}

TEST_F(Templates, StoreFailuresGiveTheCommandsTexts) {
    exec("INSERT INTO templatemodel (id, data) VALUES ('m1', '{}');");
    fail_every("INSERT", "templates");
    fail_every("INSERT", "projects");
    fail_every("DELETE", "templatemodel");
    EXPECT_EQ(rejection("create_template", {{"name", "Q"}, {"thumbnail", "t"}, {"sheet", "{}"}}),
              "Error saving new element: injected failure");
    EXPECT_EQ(rejection("project_from_template", {{"templateId", "m1"}, {"sheet", "S"}, {"thumbnail", "T"}}),
              "Error saving new components: injected failure");
    // A failed delete is an ordinary answer with the text "FAILURE" and not a rejection, so it is
    // read with call.
    EXPECT_EQ(call("delete_template_models", {{"templateId", "m1"}}), "FAILURE");
}

}  // namespace
