// The column-map update commands through the dispatcher: every member's success and failure
// answers, bound values, refused keys, and the page rules running as one transaction.
#include <gtest/gtest.h>

#include "handlers/content_test_support.h"

namespace {

using core::Json;

class FieldUpdates : public handlers_test::ContentTest {};

TEST_F(FieldUpdates, EveryMemberAnswersItsSuccessAndFailureTexts) {
    exec("INSERT INTO projects (id, name) VALUES ('p1', 'Old');"
         "INSERT INTO templatemodel (id, data) VALUES ('t1', '{}');"
         "INSERT INTO pages (id, page_no, parent_id) VALUES ('pg1', 1, 'p1');"
         "INSERT INTO bucket_list (id, name) VALUES ('b1', 'Trip');"
         "INSERT INTO components (id) VALUES ('c1');"
         "INSERT INTO grids (id, total) VALUES ('g1', '3');"
         "INSERT INTO open_project (id, project_id, name) VALUES ('o1', 'p1', 'Tab');"
         "INSERT INTO images (id, name) VALUES ('i1', 'cat');");
    struct Case {
        const char* command;
        const char* id_key;
        const char* map_key;
        const char* id;
        const char* column;
        const char* success;
        const char* failure;  // the answer for a key that names no column
    };
    const Case cases[] = {
        {"update_project", "id", "fields", "p1", "name", "SUCCESS", "FAILURE: no such column: bogus"},
        {"update_template", "id", "fields", "t1", "data", "success", "Failed to templatemodel : no such column: bogus"},
        {"update_page_fields", "pageId", "updates", "pg1", "color", "SUCCESS", "Failed to update page: no such column: bogus"},
        {"update_bucket_list", "id", "fields", "b1", "name", "SUCCESS", "FAILURE"},
        {"update_component_field", "componentId", "updates", "c1", "id", "SUCCESS",
         "Failed to update component: no such column: bogus"},
        {"update_grid", "gridId", "updates", "g1", "total", "SUCCESS", "Failed to update grid: no such column: bogus"},
        {"update_open_project", "id", "fields", "o1", "name", "SUCCESS", "FAILURE"},
        {"update_image_field", "id", "fields", "i1", "name", "SUCCESS", "FAILURE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Json args = {{c.id_key, c.id}, {c.map_key, {{c.column, "O'Brien"}}}};
        if (std::string(c.command) == "update_page_fields") args["pageNo"] = 1;
        EXPECT_EQ(call(c.command, args), c.success);
        args[c.map_key] = {{"bogus", "x"}};
        EXPECT_EQ(call(c.command, args), c.failure);
    }
    EXPECT_EQ(text_of("SELECT name FROM projects"), "O'Brien");
    EXPECT_EQ(text_of("SELECT data FROM templatemodel"), "O'Brien");
    EXPECT_EQ(text_of("SELECT name FROM bucket_list"), "O'Brien");
    EXPECT_EQ(text_of("SELECT id FROM components"), "O'Brien");
    EXPECT_EQ(text_of("SELECT total FROM grids"), "O'Brien");
    EXPECT_EQ(text_of("SELECT name FROM open_project"), "O'Brien");
    EXPECT_EQ(text_of("SELECT name FROM images"), "O'Brien");
}

TEST_F(FieldUpdates, RenameKeepsUpdatedAtAndMissingRowsStillSucceed) {
    exec("INSERT INTO projects (id, name, updated_at) VALUES ('p1', 'Old', '2025-01-31 14:05:09');");
    EXPECT_EQ(call("update_project", {{"id", "p1"}, {"fields", {{"name", "New"}}}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT name || '|' || updated_at FROM projects"), "New|2025-01-31 14:05:09");
    EXPECT_EQ(call("update_grid", {{"gridId", "nobody"}, {"updates", {{"total", "1"}}}}), "SUCCESS");
}

TEST_F(FieldUpdates, EmptyMapsAndATypeOnlyComponentMapAreFailures) {
    exec("INSERT INTO components (id) VALUES ('c1'); INSERT INTO open_project (id, project_id, name) VALUES ('o1','p','n');");
    EXPECT_TRUE(call("update_project", {{"id", "p1"}, {"fields", Json::object()}}).get<std::string>().starts_with("FAILURE: "));
    EXPECT_EQ(call("update_open_project", {{"id", "o1"}, {"fields", Json::object()}}), "FAILURE");
    EXPECT_TRUE(call("update_component_field", {{"componentId", "c1"}, {"updates", {{"type", "x"}}}})
                    .get<std::string>()
                    .starts_with("Failed to update component: "));
    EXPECT_EQ(text_of("SELECT id FROM components"), "c1");
}

TEST_F(FieldUpdates, ValuesMustBeStringsAndAreStoredByAffinity) {
    exec("INSERT INTO pages (id, page_no, parent_id) VALUES ('pg1', 1, 'p1');");
    EXPECT_EQ(rejection("update_page_fields", {{"pageId", "pg1"}, {"updates", {{"page_no", 3}}}, {"pageNo", 1}}),
              "invalid args `updates` for command `update_page_fields`: invalid type: integer `3`, expected a string");
    EXPECT_EQ(rejection("update_project", {{"id", "p1"}, {"fields", "name"}}),
              "invalid args `fields` for command `update_project`: invalid type: string \"name\", expected a map");
    EXPECT_EQ(rejection("update_page_fields", {{"pageId", "pg1"}, {"updates", Json::object()}}),
              "invalid args `pageNo` for command `update_page_fields`: command update_page_fields missing required key "
              "pageNo");
    EXPECT_EQ(call("update_page_fields", {{"pageId", "pg1"}, {"updates", {{"page_no", "3"}}}, {"pageNo", 1}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT typeof(page_no) || page_no FROM pages"), "integer3");
}

TEST_F(FieldUpdates, SelectingAPageClearsItsSiblingsOnlyWithItsParent) {
    exec("INSERT INTO projects (id, name) VALUES ('P', 'Doc');"
         "INSERT INTO pages (id, page_no, parent_id, selected) VALUES ('A', 1, 'P', 0), ('B', 2, 'P', 1), ('C', 3, 'P', 1);");
    EXPECT_EQ(call("update_page_fields", {{"pageId", "A"}, {"updates", {{"selected", "true"}}}, {"pageNo", 1}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT group_concat(id || selected, ',') FROM (SELECT * FROM pages ORDER BY id)"), "A1,B1,C1");

    EXPECT_EQ(call("update_page_fields",
                   {{"pageId", "A"}, {"updates", {{"selected", "true"}, {"parent_id", "P"}}}, {"pageNo", 1}}),
              "SUCCESS");
    EXPECT_EQ(text_of("SELECT group_concat(id || selected, ',') FROM (SELECT * FROM pages ORDER BY id)"), "A1,B0,C0");

    // "True" is not the exact text: only the common update runs.
    EXPECT_EQ(call("update_page_fields",
                   {{"pageId", "B"}, {"updates", {{"selected", "True"}, {"parent_id", "P"}}}, {"pageNo", 2}}),
              "SUCCESS");
    EXPECT_EQ(text_of("SELECT group_concat(id || selected, ',') FROM (SELECT * FROM pages ORDER BY id)"), "A1,BTrue,C0");
}

TEST_F(FieldUpdates, APageThumbnailAlsoBecomesTheProjectThumbnail) {
    exec("INSERT INTO projects (id, name, thumbnail) VALUES ('P', 'Doc', '');"
         "INSERT INTO pages (id, page_no, parent_id) VALUES ('A', 1, 'P');");
    EXPECT_EQ(call("update_page_fields",
                   {{"pageId", "A"}, {"updates", {{"thumbnail", "T.png"}, {"parent_id", "P"}}}, {"pageNo", 1}}),
              "SUCCESS");
    EXPECT_EQ(text_of("SELECT thumbnail FROM pages"), "T.png");
    EXPECT_EQ(text_of("SELECT thumbnail FROM projects"), "T.png");
}

TEST_F(FieldUpdates, AFailingPageRuleLeavesNothingApplied) {
    exec("INSERT INTO projects (id, name, thumbnail) VALUES ('P', 'Doc', 'old.png');"
         "INSERT INTO pages (id, page_no, parent_id, thumbnail, selected) VALUES ('A', 1, 'P', 'a.png', 0), ('B', 2, 'P', 'b.png', 1);");
    fail_every("UPDATE", "projects");
    const Json answer = call("update_page_fields", {{"pageId", "A"},
                                                    {"updates", {{"thumbnail", "new.png"}, {"selected", "true"}, {"parent_id", "P"}}},
                                                    {"pageNo", 1}});
    EXPECT_EQ(answer, "Failed to update project: injected failure");
    EXPECT_EQ(text_of("SELECT group_concat(id || selected || thumbnail, ',') FROM (SELECT * FROM pages ORDER BY id)"),
              "A0a.png,B1b.png");
    EXPECT_EQ(text_of("SELECT thumbnail FROM projects"), "old.png");
}

}  // namespace
