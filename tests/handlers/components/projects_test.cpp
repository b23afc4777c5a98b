// The project gallery's commands through the dispatcher: creating projects and pages, listing a
// page of the signed-in profile's projects, and deleting one or all of them.
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "handlers/content_test_support.h"

namespace {

using core::Json;

// Adds nothing to the base fixture; the name groups the tests.
class Projects : public handlers_test::ContentTest {};

TEST_F(Projects, AnUnnamedProjectOnAnEmptyStoreIsUntitled1) {
    const Json project = call("projects");
    EXPECT_TRUE(core::is_uuid(project["id"].get<std::string>()));
    EXPECT_EQ(project["name"], "untitled 1");
    EXPECT_EQ(project["initial"], true);
    EXPECT_EQ(project["thumbnail"], "");
    // No profile was created in this store, and "10" is the owner used then. The rows that later
    // tests insert for '10' belong to the current profile for the same reason.
    EXPECT_EQ(project["user_id"], "10");
    EXPECT_EQ(project["inserted_at"], project["updated_at"]);
    // Columns that were not given come back as null and not as empty text, unlike the thumbnail
    // above.
    for (const char* key : {"sheet", "orientation", "office_kind", "office_path"}) EXPECT_TRUE(project[key].is_null()) << key;
    EXPECT_EQ(count_of("projects"), 1);
}

TEST_F(Projects, TheDefaultNameCountsEveryProfilesRowsAndAGivenIdMayRepeat) {
    // All five rows belong to another profile, yet they count for the default name: 5 rows + 1
    // gives "untitled 6". An explicit null for sheet is accepted like an absent one.
    exec("INSERT INTO projects (id, name, user_id) VALUES ('a','a','other'),('b','b','other'),('c','c','other'),"
         "('d','d','other'),('e','e','other');");
    EXPECT_EQ(call("projects", {{"sheet", nullptr}})["name"], "untitled 6");
    // The id "a" is already taken and a second row is added beside it, so an id does not identify
    // a single row. An empty name is kept as given; the default applies when the name is absent.
    const Json given = call("projects", {{"projectId", "a"}, {"name", ""}, {"officeKind", "sheet"}, {"officePath", "x.xlsx"}});
    EXPECT_EQ(given["id"], "a");
    EXPECT_EQ(given["name"], "");
    EXPECT_EQ(given["office_kind"], "sheet");
    EXPECT_EQ(text_of("SELECT COUNT(*) FROM projects WHERE id = 'a'"), "2");
}

TEST_F(Projects, TheListIsPagedNewestFirstForTheSignedInProfile) {
    // Days are padded to two digits so that the dates sort correctly as text, which makes p17 the
    // newest and p1 the oldest.
    for (int i = 1; i <= 17; ++i) {
        exec("INSERT INTO projects (id, name, user_id, inserted_at) VALUES ('p" + std::to_string(i) + "', 'Project " +
             std::to_string(i) + "', '10', '2025-01-" + (i < 10 ? "0" : "") + std::to_string(i) + " 10:00:00');");
    }
    exec("INSERT INTO projects (id, name, user_id) VALUES ('x', 'Lab report', 'someone else');");
    // The order stays newest first although "asc" is asked for. With the default limit of 8, 17
    // rows make 3 pages of 8, 8 and 1; the other profile's row is not counted.
    const Json first = call("get_projects", {{"sortOrder", "asc"}});
    EXPECT_EQ(first["projects"].size(), 8u);
    EXPECT_EQ(first["projects"][0]["id"], "p17");
    EXPECT_EQ(first["total_items"], 17);
    EXPECT_EQ(first["total_pages"], 3);
    EXPECT_EQ(first["current_page"], 1);
    EXPECT_EQ(first["items_per_page"], 8);

    // Page 0 gives the rows of page 1 but is echoed back as 0.
    const Json page0 = call("get_projects", {{"page", 0}});
    EXPECT_EQ(page0["projects"], first["projects"]);
    EXPECT_EQ(page0["current_page"], 0);
    EXPECT_EQ(call("get_projects", {{"page", 3}})["projects"].size(), 1u);
    // These are the largest uint32 values. The offset (page - 1) * limit would be about 1.8e19,
    // beyond a signed 64-bit integer, and the answer must still be an empty page.
    EXPECT_EQ(call("get_projects", {{"page", 4294967295u}, {"limit", 4294967295u}})["projects"].size(), 0u);
    // A limit of 0 must not lead to a division by zero; the page count is 0.
    EXPECT_EQ(call("get_projects", {{"limit", 0}})["total_pages"], 0);
    EXPECT_EQ(rejection("get_projects", {{"page", -1}}),
              "invalid args `page` for command `get_projects`: invalid value: integer `-1`, expected uint32");
}

TEST_F(Projects, NameFilterIsACaseInsensitiveSubstring) {
    // "ab" is found inside "Lab report" and, in other letter case, at the start of "ABC"; "xyz"
    // does not match, which leaves 2.
    exec("INSERT INTO projects (id, name, user_id) VALUES ('1', 'Lab report', '10'), ('2', 'ABC', '10'), ('3', 'xyz', '10');");
    const Json found = call("get_projects", {{"name", "ab"}});
    EXPECT_EQ(found["total_items"], 2);
}

TEST_F(Projects, DeletingAProjectTakesItsTabsAndDeletingAllKeepsOtherProfiles) {
    exec("INSERT INTO projects (id, name, user_id) VALUES ('p1', 'Mine', '10'), ('p2', 'Mine too', '10'), ('q', 'Theirs', 'u2');"
         "INSERT INTO open_project (id, project_id, name) VALUES ('t1', 'p1', 'Tab'), ('t2', 'p2', 'Tab');");
    EXPECT_EQ(call("delete_projects", {{"projectId", "p1"}}), "SUCCESS");
    // Deleting an unknown id counts as success and removes nothing.
    EXPECT_EQ(call("delete_projects", {{"projectId", "unknown"}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT group_concat(project_id) FROM open_project"), "p2");
    EXPECT_EQ(call("delete_all_projects"), "SUCCESS");
    EXPECT_EQ(text_of("SELECT group_concat(id) FROM projects"), "q");
    // Deleting one project removes its tabs, but deleting all leaves them: t2 is still there
    // although its project p2 is gone.
    EXPECT_EQ(count_of("open_project"), 1);
}

TEST_F(Projects, StoreFailuresRejectWithTheCommandsTexts) {
    // The row has to be inserted before the failures are set up, because afterwards each insert
    // into projects fails.
    exec("INSERT INTO projects (id, name, user_id) VALUES ('p1', 'Mine', '10');");
    fail_every("DELETE", "projects");
    fail_every("INSERT", "projects");
    fail_every("INSERT", "pages");
    // The two delete commands answer with a fixed text, while the two that insert add the store's
    // own message after theirs.
    EXPECT_EQ(rejection("delete_projects", {{"projectId", "p1"}}), "Failed to delete project");
    EXPECT_EQ(rejection("delete_all_projects"), "Failed to delete all projects");
    EXPECT_EQ(rejection("projects"), "Error saving new project: injected failure");
    EXPECT_EQ(rejection("create_page", {{"parentId", "p1"}}), "Error saving new page: injected failure");
    EXPECT_EQ(count_of("projects"), 1);
}

TEST_F(Projects, PagesAreNumberedPerParent) {
    // The number is counted within one parent: three pages under "P" get 1, 2 and 3, and the first
    // page of "other" starts again at 1.
    for (int expected = 1; expected <= 3; ++expected) {
        const Json page = call("create_page", {{"parentId", "P"}});
        EXPECT_EQ(page["page_no"], expected);
        EXPECT_EQ(page["selected"], false);
        EXPECT_EQ(page["sheet"], "A4");
        EXPECT_EQ(page["orientation"], "P");
        EXPECT_EQ(page["thumbnail"], "");
        EXPECT_EQ(page["color"], "");
    }
    EXPECT_EQ(call("create_page", {{"parentId", "other"}})["page_no"], 1);
    EXPECT_EQ(rejection("create_page"),
              "invalid args `parentId` for command `create_page`: command create_page missing required key parentId");
}

}  // namespace
