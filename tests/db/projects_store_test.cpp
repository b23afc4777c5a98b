// The canvas catalogue on a migrated store: what each creating command writes, the project list
// with its paging and filters, the page and column-map updates, the deletes with their answers,
// failures injected part-way through the sequences, and the JSON form of every record.
#include "db/rows_projects.h"
#include "db/tables_projects.h"

#include <functional>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db_test_support.h"

namespace {

using db::ColumnMap;
using dbtest::column_texts;
using dbtest::scalar;

// Fixture on a migrated database. make_project goes through the real command, with its defaults
// and current time, while add_project writes a row directly where a test needs a known owner and
// order.
class ProjectsStoreTest : public dbtest::MigratedStoreTest {
protected:
    // A failure is reported and an empty record returned, so the error case is never dereferenced
    // and the test can go on.
    db::Project make_project(const char* name) {
        db::NewProject args;
        args.name = name;
        auto project = db::create_project(conn(), args);
        EXPECT_TRUE(project) << project.error();
        return project ? *project : db::Project{};
    }

    // A project with a fixed creation time, owned by `user_id`.
    void add_project(const std::string& id, const std::string& name, const std::string& user_id, int minute) {
        // The values are pasted into the SQL, so they must not contain a quote, and minute must
        // lie within 0 to 59. Minute 5 becomes '10:05:00'; without the zero, '10:5:00' would sort
        // after '10:30:00' as text. Columns not named here stay NULL.
        exec("INSERT INTO projects (id, name, user_id, inserted_at) VALUES ('" + id + "', '" + name + "', '" + user_id +
             "', '2026-01-01 10:" + (minute < 10 ? "0" : "") + std::to_string(minute) + ":00')");
    }

    // Keeps the order of the page, so comparing the result checks the sorting as well as the
    // selection.
    std::vector<std::string> names_of(const db::ProjectPage& page) {
        std::vector<std::string> names;
        for (const auto& p : page.projects) names.push_back(p.name);
        return names;
    }
};

TEST_F(ProjectsStoreTest, CreateProjectNamesUnnamedOnesByTheCountAndLeavesAbsentColumnsNull) {
    for (const char* name : {"one", "two", "three"}) make_project(name);
    // Three projects exist, so the count plus one gives the number 4. The first three have names
    // of their own, which shows that the number comes from the rows and not from earlier
    // "untitled" names.
    auto unnamed = db::create_project(conn(), {});
    ASSERT_TRUE(unnamed) << unnamed.error();
    EXPECT_EQ(unnamed->name, "untitled 4");
    EXPECT_EQ(unnamed->user_id, "10");  // nobody signed in
    EXPECT_EQ(unnamed->initial, true);
    EXPECT_EQ(unnamed->inserted_at, unnamed->updated_at);
    // In LIKE an underscore stands for exactly one character, which fixes the shape of the date
    // and time, while the final percent allows for a fraction. The thumbnail is an empty text,
    // unlike the columns that stay NULL.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM projects WHERE name = 'untitled 4' AND thumbnail = '' AND "
                             "sheet IS NULL AND orientation IS NULL AND office_kind IS NULL AND initial = 1 AND "
                             "inserted_at = updated_at AND inserted_at LIKE '____-__-__ __:__:__%'"),
              "1");

    // A supplied id is kept, even one that exists already; a supplied name is stored unchanged.
    exec("INSERT INTO users (id, is_logged_in) VALUES ('u1', 'true')");
    db::NewProject args;
    // Reuses the id of the unnamed project, so the count below finds two rows under one id.
    args.project_id = unnamed->id;
    // The quotes would end an SQL literal if the name were pasted into the statement, so this also
    // checks that it arrives as a value.
    args.name = "Mixed Case 'quoted'";
    args.office_kind = "docx";
    args.office_path = "user/docs/a.docx";
    auto same_id = db::create_project(conn(), args);
    ASSERT_TRUE(same_id);
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM projects WHERE id = '" + *unnamed->id + "'"), "2");
    // Both rows share an id, so the owner picks out the new one: u1 is signed in by now, and the
    // project goes to that profile instead of "10".
    EXPECT_EQ(scalar(conn(), "SELECT name || '|' || user_id || '|' || office_kind FROM projects WHERE user_id = 'u1'"),
              "Mixed Case 'quoted'|u1|docx");
}

TEST_F(ProjectsStoreTest, ProjectFromTemplateNeedsATemplateModelAndListsAfterTimedProjects) {
    auto none = db::create_project_from_template(conn(), "missing", "{}", "t.png");
    // An unknown model is not an error: the call succeeds with an empty optional, and no project
    // is written. Callers therefore check the result first and then whether it holds a project.
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM projects"), "0");

    auto model = db::insert_template_model_package(conn(), R"({"a":1})");
    ASSERT_TRUE(model);
    // Created through the normal command, so it has an insertion time to sort by, unlike the
    // project made from the template next.
    make_project("timed");
    auto made = db::create_project_from_template(conn(), *model->id, R"({"store":{}})", "t.png");
    ASSERT_TRUE(made && made->has_value());
    // Each IS NULL test gives 1, so three NULL columns read as "111". The parentheses are needed
    // because || binds tighter than IS. Any NULL among the other columns would make the whole text
    // NULL.
    EXPECT_EQ(scalar(conn(), "SELECT name || '|' || orientation || '|' || initial || '|' || thumbnail || '|' || "
                             "(inserted_at IS NULL) || (updated_at IS NULL) || (office_kind IS NULL) FROM projects "
                             "WHERE name = 'test'"),
              "test|P|0|t.png|111");

    auto imported = db::insert_imported_project(conn(), R"({"pages":[]})");
    ASSERT_TRUE(imported);
    // The orientation is an empty text, which is why the expected value opens with the separator.
    EXPECT_EQ(scalar(conn(), "SELECT orientation || '|' || initial || '|' || sheet FROM projects WHERE id = '" +
                                 *imported->id + "'"),
              "|1|{\"pages\":[]}");

    auto listed = db::list_projects(conn(), {});
    ASSERT_TRUE(listed) << listed.error();
    // The list runs from newest to oldest and SQLite ranks NULL below every other value, so a
    // project without an insertion time comes last.
    EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"timed", "test", "test"}));
}

TEST_F(ProjectsStoreTest, ProjectListPagesTheSignedInProfilesProjectsNewestFirst) {
    // Gives Plan 1 to Plan 5 the minutes 1 to 5, so Plan 5 is the newest of them.
    for (int i = 1; i <= 5; ++i) add_project("p" + std::to_string(i), "Plan " + std::to_string(i), "10", i);
    // Belongs to another profile and must be missing from every case in the table. Its name
    // contains "plan", so a filter that forgot the owner would count 6 matches instead of 5.
    add_project("q1", "Other plan", "u2", 30);
    // Newest project of profile "10" and the only one without "plan" in its name: it leads the
    // unfiltered list of 6 and drops out of the filtered ones.
    add_project("w1", "aXb", "10", 40);
    // Arguments left out stay unset in the request, which makes list_projects use its defaults of
    // page 1 and 8 per page.
    const auto ask = [](std::optional<std::string> name = std::nullopt, std::optional<std::uint32_t> page = std::nullopt,
                        std::optional<std::uint32_t> limit = std::nullopt) {
        db::ProjectListRequest request;
        request.name = std::move(name);
        request.page = page;
        request.limit = limit;
        return request;
    };

    // With "plan" and 2 per page, 5 matches make 3 pages. Page 3 skips 4 rows and shows Plan 1;
    // page 4 skips 6 and is empty, yet the totals stay. Page 0 shows the first page but is
    // reported as 0. A limit of 0 gives 0 pages instead of a division by zero. The filter ignores
    // case and its text acts as a LIKE pattern, so a_b finds aXb.
    const struct {
        const char* name;
        db::ProjectListRequest request;
        std::vector<std::string> names;
        // Counts of all matches, independent of the page asked for, so they are right even when
        // the page is empty.
        std::int64_t total_items, total_pages;
        // The answer repeats the page and limit in use, without moving them into the valid range.
        std::uint32_t current_page, items_per_page;
    } cases[] = {
        {"defaults", ask(), {"aXb", "Plan 5", "Plan 4", "Plan 3", "Plan 2", "Plan 1"}, 6, 1, 1, 8},
        {"page 3 of 2", ask("plan", 3, 2), {"Plan 1"}, 5, 3, 3, 2},
        {"past the end", ask("plan", 4, 2), {}, 5, 3, 4, 2},
        {"page 0 reads the first page", ask("plan", 0, 2), {"Plan 5", "Plan 4"}, 5, 3, 0, 2},
        {"limit 0 has no pages", ask(std::nullopt, 1, 0), {}, 6, 0, 1, 0},
        {"underscore is a wildcard", ask("a_b"), {"aXb"}, 1, 1, 1, 8},
        {"trailing percent", ask("Plan%"), {"Plan 5", "Plan 4", "Plan 3", "Plan 2", "Plan 1"},
         5, 1, 1, 8},
    };
    for (const auto& c : cases) {
        auto page = db::list_projects(conn(), c.request);
        ASSERT_TRUE(page) << c.name << ": " << page.error();
        EXPECT_EQ(names_of(*page), c.names) << c.name;
        EXPECT_EQ(page->total_items, c.total_items) << c.name;
        EXPECT_EQ(page->total_pages, c.total_pages) << c.name;
        EXPECT_EQ(page->current_page, c.current_page) << c.name;
        EXPECT_EQ(page->items_per_page, c.items_per_page) << c.name;
    }

    // The signed-in profile sees only its own.
    exec("INSERT INTO users (id, is_logged_in) VALUES ('u2', 'true')");
    auto own = db::list_projects(conn(), {});
    ASSERT_TRUE(own);
    // The same default request returned six projects while nobody was signed in; now it returns
    // the single one owned by u2.
    EXPECT_EQ(names_of(*own), std::vector<std::string>{"Other plan"});
    const core::Json json = *own;
    // Compares the full text, so the order of the keys counts too. NULL columns appear as null
    // instead of being left out, and the stored space between date and time becomes a T.
    EXPECT_EQ(json.dump(),
              R"({"projects":[{"id":"q1","name":"Other plan","thumbnail":null,"inserted_at":"2026-01-01T10:30:00",)"
              R"("updated_at":null,"sheet":null,"orientation":null,"user_id":"u2","initial":null,"office_kind":null,)"
              R"("office_path":null}],"total_items":1,"total_pages":1,"current_page":1,"items_per_page":8})");
}

TEST_F(ProjectsStoreTest, PagesAreNumberedPerProjectAndSelectingOneDeselectsTheOthers) {
    make_project("host");
    // Only one project exists, so the query needs no condition.
    const std::string project = scalar(conn(), "SELECT id FROM projects");
    std::vector<db::Page> pages;
    for (int i = 0; i < 3; ++i) pages.push_back(*db::create_page(conn(), project));
    // No project has this id, so a page can be created without its parent existing. It also gives
    // the numbering a second parent to restart at 1 for.
    ASSERT_TRUE(db::create_page(conn(), "other project"));
    EXPECT_EQ(pages[0].page_no, 1);
    EXPECT_EQ(pages[2].page_no, 3);
    EXPECT_EQ(scalar(conn(), "SELECT max(page_no) FROM pages WHERE parent_id = 'other project'"), "1");
    // Joins "A4", "P", 0 and two empty texts into "A4P0". A NULL thumbnail or colour would turn
    // the whole value into NULL, so this proves that they are empty texts. Any row will do, as all
    // pages start with the same values.
    EXPECT_EQ(scalar(conn(), "SELECT sheet || orientation || selected || thumbnail || color FROM pages LIMIT 1"), "A4P0");

    // The parent_id tells the update whose pages to deselect; the selection is exclusive within
    // that project.
    EXPECT_EQ(db::update_page_fields(conn(), *pages[0].id, {{"selected", "true"}, {"parent_id", project}}), "SUCCESS");
    EXPECT_EQ(db::update_page_fields(conn(), *pages[1].id, {{"selected", "true"}, {"parent_id", project}}), "SUCCESS");
    // The first page was selected by the call before last, so only the second remaining shows that
    // the later call cleared it.
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM pages WHERE selected = 1"), std::vector<std::string>{*pages[1].id});

    // "false" is only stored as text in that page's row.
    EXPECT_EQ(db::update_page_fields(conn(), *pages[2].id, {{"selected", "false"}}), "SUCCESS");
    // The word is not a number, so SQLite keeps it as text in the column instead of converting it.
    EXPECT_EQ(scalar(conn(), "SELECT typeof(selected) || ':' || selected FROM pages WHERE id = '" + *pages[2].id + "'"),
              "text:false");

    // A thumbnail goes to the project named by parent_id; without one no project changes.
    EXPECT_EQ(db::update_page_fields(conn(), *pages[0].id, {{"thumbnail", "t1.png"}}), "SUCCESS");
    // Reads the project's thumbnail while the page already has t1.png: without parent_id the
    // update did not reach the project.
    EXPECT_EQ(scalar(conn(), "SELECT thumbnail FROM projects"), "");
    EXPECT_EQ(db::update_page_fields(conn(), *pages[0].id, {{"thumbnail", "t2.png"}, {"parent_id", project}}), "SUCCESS");
    EXPECT_EQ(scalar(conn(), "SELECT thumbnail FROM projects"), "t2.png");

    // Each step's failure stops the sequence with its text; the steps before it stay applied.
    EXPECT_EQ(db::update_page_fields(conn(), *pages[0].id, {{"colour", "red"}}), "Failed to update page: no such column: colour");
    // Makes the last step fail: the page row and the selection are written first, and the
    // project's thumbnail after them.
    dbtest::fail_writes_of(conn(), "projects", "UPDATE");
    EXPECT_EQ(db::update_page_fields(conn(), *pages[2].id,
                                     {{"selected", "true"}, {"parent_id", project}, {"thumbnail", "t3.png"}}),
              "Failed to update project: injected");
    // The selection moved from the second page to the third although the answer is a failure.
    // Nothing is rolled back, so a caller seeing this text must expect the page to have changed.
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM pages WHERE selected = 1"), std::vector<std::string>{*pages[2].id});
    EXPECT_EQ(scalar(conn(), "SELECT thumbnail FROM pages WHERE id = '" + *pages[2].id + "'"), "t3.png");
}

TEST_F(ProjectsStoreTest, ColumnMapUpdatesCheckEveryNameAndAnswerTheirTexts) {
    make_project("p");
    const std::string project = scalar(conn(), "SELECT id FROM projects");
    const std::string model = *db::insert_template_model_package(conn(), "{}")->id;
    ASSERT_EQ(*db::save_component(conn(), "c1"), "SUCESS");
    const std::string bucket = *db::create_bucket_list(conn(), "b")->id;
    const std::string open = *db::create_open_project(conn(), project, "p")->id;
    // Written directly with SQL, so the update has a row whose id is known.
    exec("INSERT INTO grids (id, total, user_id) VALUES ('g1', '3', '10')");

    using Update = std::string (*)(db::Connection&, std::string_view, const ColumnMap&);
    // One row per update function: a map it must accept, its success text and its exact answer to
    // an unknown column. The answers differ by table: most include the database's message, while
    // bucket_list and open_project say only FAILURE and give the caller no cause.
    const struct {
        const char* table;
        Update update;
        std::string id;
        ColumnMap good;
        // Kept per row because the texts are not uniform: templatemodel answers in lower case.
        // Callers compare these strings, so their spelling matters.
        const char* success;
        const char* unknown_column_answer;
    } cases[] = {
        {"projects", db::update_project_fields, project, {{"name", "It's new"}}, "SUCCESS", "FAILURE: no such column: nmae"},
        {"templatemodel", db::update_template_model_fields, model, {{"data", "{\"b\":2}"}}, "success",
         "Failed to templatemodel : no such column: nmae"},
        {"components", db::update_component_fields, "c1", {{"id", "c2"}, {"type", "skipped"}}, "SUCCESS",
         "Failed to update component: no such column: nmae"},
        {"bucket_list", db::update_bucket_list_fields, bucket, {{"name", "renamed"}}, "SUCCESS", "FAILURE"},
        {"open_project", db::update_open_project_fields, open, {{"is_loaded", "1"}}, "SUCCESS", "FAILURE"},
        {"grids", db::update_grid_fields, "g1", {{"total", "4"}}, "SUCCESS", "Failed to update grid: no such column: nmae"},
    };
    // The refused calls come before the good one. The components map changes the id from c1 to c2,
    // so a later call with c1 would match no row.
    for (const auto& c : cases) {
        // Compared again after all four calls: an update may change rows but must neither add nor
        // remove any.
        const std::string before = scalar(conn(), std::string("SELECT count(*) FROM ") + c.table);
        // The good columns stay in the map, so the unknown name has to make the whole call fail
        // even beside valid ones.
        ColumnMap with_unknown = c.good;
        with_unknown.emplace_back("nmae", "x");
        EXPECT_EQ(c.update(conn(), c.id, with_unknown), c.unknown_column_answer) << c.table;
        // Only checks that the answer is not success, since the failure text for an empty name is
        // not fixed here.
        EXPECT_NE(c.update(conn(), c.id, {{"", "x"}}), c.success) << c.table << ": empty name";
        EXPECT_NE(c.update(conn(), c.id, {}), c.success) << c.table << ": empty map";
        EXPECT_EQ(c.update(conn(), c.id, c.good), c.success) << c.table;
        EXPECT_EQ(scalar(conn(), std::string("SELECT count(*) FROM ") + c.table), before) << c.table;
    }
    // The apostrophe arrives intact, so the value is not read as part of the SQL.
    EXPECT_EQ(scalar(conn(), "SELECT name FROM projects"), "It's new");
    // The map also held "type", which this update skips instead of refusing, so the new id was
    // still written.
    EXPECT_EQ(scalar(conn(), "SELECT id FROM components"), "c2");
    // Map values are texts, but "1" ends up as an integer in this column.
    EXPECT_EQ(scalar(conn(), "SELECT typeof(is_loaded) || ':' || is_loaded FROM open_project"), "integer:1");
    EXPECT_EQ(scalar(conn(), "SELECT total FROM grids"), "4");
    // Only "type": nothing to set.
    EXPECT_EQ(db::update_component_fields(conn(), "c2", {{"type", "x"}}),
              "Failed to update component: " + std::string(db::kNoChanges));
}

// A column-map value must be one the row reader can decode again for the column's declared type;
// otherwise one update would make every later listing of the table fail. Refused values change
// nothing; text stays text where the column's reader takes any text (a BOOLEAN "true").
TEST_F(ProjectsStoreTest, ColumnMapUpdatesRefuseValuesTheReaderCouldNotDecode) {
    make_project("p");
    const std::string project = scalar(conn(), "SELECT id FROM projects");
    ASSERT_TRUE(db::create_page(conn(), project));
    const std::string page = scalar(conn(), "SELECT id FROM pages");
    const std::string open = *db::create_open_project(conn(), project, "p")->id;

    using Update = std::string (*)(db::Connection&, std::string_view, const ColumnMap&);
    // A refused value names its column and reason, except in open_project, which answers only
    // FAILURE. Dates may be texts or numbers: "2460000.5" is a Julian day and is stored as a real.
    // The rows for page_no try both sides of the 32-bit limit: 2147483647 is accepted and
    // 2147483648 refused. Within a table refused rows must precede accepted ones if they check the
    // name, because an accepted map renames the row.
    const struct {
        const char* table;
        Update update;
        std::string id;
        const char* column;
        const char* value;
        const char* answer;
        // Includes the type because the printed value alone would not tell the integer 7 from the
        // text "7".
        const char* stored;  // typeof:value afterwards; nullptr: unchanged
    } cases[] = {
        {"projects", db::update_project_fields, project, "inserted_at", "yesterday",
         "FAILURE: Invalid value for inserted_at: Invalid datetime yesterday", nullptr},
        {"projects", db::update_project_fields, project, "updated_at", "",
         "FAILURE: Invalid value for updated_at: Invalid datetime ", nullptr},
        {"projects", db::update_project_fields, project, "inserted_at", "2026-04-23T10:11:12Z", "SUCCESS",
         "text:2026-04-23T10:11:12Z"},
        {"projects", db::update_project_fields, project, "updated_at", "2460000.5", "SUCCESS", "real:2460000.5"},
        {"projects", db::update_project_fields, project, "initial", "true", "SUCCESS", "text:true"},
        {"pages", db::update_page_fields, page, "page_no", "first",
         "Failed to update page: Invalid value for page_no: not an integer: first", nullptr},
        {"pages", db::update_page_fields, page, "page_no", "1.5",
         "Failed to update page: Invalid value for page_no: not an integer: 1.5", nullptr},
        {"pages", db::update_page_fields, page, "page_no", "7", "SUCCESS", "integer:7"},
        // page_no is read into a 32-bit field: 4294967297 would read back as 1.
        {"pages", db::update_page_fields, page, "page_no", "2147483647", "SUCCESS", "integer:2147483647"},
        {"pages", db::update_page_fields, page, "page_no", "2147483648",
         "Failed to update page: Invalid value for page_no: not a 32-bit integer: 2147483648", nullptr},
        {"pages", db::update_page_fields, page, "page_no", "-2147483649",
         "Failed to update page: Invalid value for page_no: not a 32-bit integer: -2147483649", nullptr},
        {"pages", db::update_page_fields, page, "page_no", "4294967297",
         "Failed to update page: Invalid value for page_no: not a 32-bit integer: 4294967297", nullptr},
        {"pages", db::update_page_fields, page, "selected", "false", "SUCCESS", "text:false"},
        {"open_project", db::update_open_project_fields, open, "updated_at", "soon", "FAILURE", nullptr},
        {"open_project", db::update_open_project_fields, open, "is_loaded", "true", "SUCCESS", "text:true"},
    };
    for (const auto& c : cases) {
        // Has no condition, as each of the three tables holds a single row in this test.
        const std::string probe =
            std::string("SELECT typeof(") + c.column + ") || ':' || " + c.column + " FROM " + c.table;
        // Read again for every case, since accepted values of earlier cases have already changed
        // the same columns.
        const std::string before = scalar(conn(), probe);
        // A refused value in a map with a good one: neither is written.
        const ColumnMap fields{{"name", "renamed"}, {c.column, c.value}};
        // The map for pages has only the column under test, because a page has no name to pair it
        // with.
        const ColumnMap map = std::string_view(c.table) == "pages" ? ColumnMap{{c.column, c.value}} : fields;
        EXPECT_EQ(c.update(conn(), c.id, map), c.answer) << c.table << "." << c.column << " = " << c.value;
        EXPECT_EQ(scalar(conn(), probe), c.stored ? c.stored : before) << c.table << "." << c.column;
        // The good column comes first in the map, so finding the old "p" shows that the values are
        // checked before anything is written.
        if (!c.stored && std::string_view(c.table) != "pages") {
            EXPECT_EQ(scalar(conn(), std::string("SELECT name FROM ") + c.table), "p") << c.table;
        }
        // Every listing still reads.
        auto listed = db::list_projects(conn(), {});
        // Both listings run after accepted and refused values alike: a single value that cannot be
        // decoded would make a listing fail as a whole.
        EXPECT_TRUE(listed) << c.table << "." << c.column << ": " << listed.error();
        auto opened = db::load_open_projects(conn());
        EXPECT_TRUE(opened) << c.table << "." << c.column << ": " << opened.error();
    }
}

TEST_F(ProjectsStoreTest, ProjectUpdateRecordsImageReferencesWhereTheTableExists) {
    // Mixes entries that count with near misses. The number 7 is not a text and the third image
    // has no src; shape:2 has another type, and page:1 has the right type under a key that is no
    // shape.
    const std::string sheet = R"({"assets":{"images":[{"src":"user/images/a.png"},{"src":7},{"id":"x"}]},)"
                              R"("store":{"shape:1":{"type":"VrqImage","props":{"src":"user/images/b.png"}},)"
                              R"("shape:2":{"type":"text","props":{"src":"ignored"}},)"
                              R"("page:1":{"type":"VrqImage","props":{"src":"ignored"}}}})";
    // Images listed under assets come first, followed by those of the shapes.
    EXPECT_EQ(db::canvas_image_references(sheet), (std::vector<std::string>{"user/images/a.png", "user/images/b.png"}));
    // Valid JSON of another form yields an empty list instead of an error, and so does text that
    // is not JSON at all.
    EXPECT_TRUE(db::canvas_image_references("[1,2]").empty());
    EXPECT_TRUE(db::canvas_image_references("not json").empty());

    make_project("p");
    const std::string project = scalar(conn(), "SELECT id FROM projects");
    // No migration makes the table: the update still runs.
    EXPECT_EQ(db::update_project_fields(conn(), project, {{"sheet", sheet}}), "SUCCESS");
    // The key covers both columns, so one image can be recorded only once per project.
    exec("CREATE TABLE project_assets (project_id TEXT, asset_path TEXT, PRIMARY KEY (project_id, asset_path))");
    EXPECT_EQ(db::update_project_fields(conn(), project, {{"sheet", sheet}}), "SUCCESS");
    // Repeats the same update on purpose: references that are already recorded must neither fail
    // it nor appear twice.
    EXPECT_EQ(db::update_project_fields(conn(), project, {{"sheet", sheet}}), "SUCCESS");
    EXPECT_EQ(column_texts(conn(), "SELECT asset_path FROM project_assets ORDER BY asset_path"),
              (std::vector<std::string>{"user/images/a.png", "user/images/b.png"}));
    EXPECT_EQ(*db::update_project_sheet(conn(), project, "{}"), 1);
    // Reads the sheet back through the other function, which shows that "{}" replaced the whole
    // text.
    EXPECT_EQ(db::load_project_to_fix(conn(), project)->sheet, "{}");
    // An unknown id is an error here, unlike the empty optional that create_project_from_template
    // gives for an unknown model.
    EXPECT_EQ(db::load_project_to_fix(conn(), "missing").error(), "Project not found");
}

TEST_F(ProjectsStoreTest, DeletingAProjectTakesItsOpenProjectRowsButNotItsPages) {
    make_project("keep");
    make_project("gone");
    const std::string gone = scalar(conn(), "SELECT id FROM projects WHERE name = 'gone'");
    ASSERT_TRUE(db::create_open_project(conn(), gone, "gone"));
    // A second row for the same project, so the delete has to remove all matching rows and not
    // just one.
    ASSERT_TRUE(db::create_open_project(conn(), gone, "gone again"));
    ASSERT_TRUE(db::create_page(conn(), gone));

    EXPECT_EQ(*db::delete_project(conn(), gone), "SUCCESS");
    EXPECT_EQ(column_texts(conn(), "SELECT name FROM projects"), std::vector<std::string>{"keep"});
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM open_project"), "0");
    // The page still refers to the deleted project; delete_project leaves such pages behind.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM pages"), "1");

    // The open-project rows go even when the project's delete fails.
    const std::string keep = scalar(conn(), "SELECT id FROM projects");
    // The first delete emptied the table, so a new row is needed to see what the failing delete
    // does to it.
    ASSERT_TRUE(db::create_open_project(conn(), keep, "keep"));
    // Blocks only deletes on projects. The open-project rows are removed in a step before that and
    // are not restored when it fails.
    dbtest::fail_writes_of(conn(), "projects", "DELETE");
    auto failed = db::delete_project(conn(), keep);
    ASSERT_FALSE(failed);
    // The answer leaves out the injected cause, so callers learn only which operation failed.
    EXPECT_EQ(failed.error(), "Failed to delete project");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM open_project"), "0");
    // The trigger is still in place and "keep" belongs to the default profile, so this delete
    // meets the same failure.
    auto all = db::delete_all_projects(conn());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "Failed to delete all projects");
}

TEST_F(ProjectsStoreTest, DeleteAllTakesTheSignedInProfilesProjectsOnly) {
    add_project("a", "mine", "10", 1);
    add_project("b", "theirs", "u2", 2);
    // This row points to the project about to be deleted. It is still counted below, because
    // delete_all_projects does not clear open_project as delete_project does.
    ASSERT_TRUE(db::create_open_project(conn(), "a", "mine"));
    EXPECT_EQ(*db::delete_all_projects(conn()), "SUCCESS");
    EXPECT_EQ(column_texts(conn(), "SELECT name FROM projects"), std::vector<std::string>{"theirs"});
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM open_project"), "1");

    // The functions share one signature, so a table can drive them all. The two for open_project
    // differ in the column they match: the first looks for x in project_id, the second in id, and
    // their rows are built to suit.
    const struct {
        const char* table;
        std::string (*remove)(db::Connection&, std::string_view);
        const char* insert;  // a row the delete of "x" matches
    } deletes[] = {
        {"open_project", db::delete_open_projects_of, "INSERT INTO open_project (id, project_id, name) VALUES ('o', 'x', 'n')"},
        {"open_project", db::delete_open_project, "INSERT INTO open_project (id, project_id, name) VALUES ('x', 'p', 'n')"},
        {"bucket_list", db::delete_bucket_list, "INSERT INTO bucket_list (id, name) VALUES ('x', 'n')"},
        {"components", db::delete_component, "INSERT INTO components (id) VALUES ('x')"},
        {"templatemodel", db::delete_template_model, "INSERT INTO templatemodel (id, data) VALUES ('x', '{}')"},
    };
    for (const auto& d : deletes) {
        const std::string table = d.table;
        // Clears what is left in the table: the open-project row from above, or the row that
        // survived the injected failure of an earlier entry.
        exec("DELETE FROM " + table);
        exec(d.insert);
        EXPECT_EQ(d.remove(conn(), "x"), "SUCCESS") << d.insert;
        EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM " + table), "0") << d.insert;
        EXPECT_EQ(d.remove(conn(), "x"), "SUCCESS") << d.insert << ": matching nothing still ran";
        // The first row is gone by now, so another is put in for the failing delete to match.
        exec(d.insert);
        dbtest::fail_writes_of(conn(), table, "DELETE");  // fires per row: a row must match
        EXPECT_EQ(d.remove(conn(), "x"), "FAILURE") << d.insert;
        // open_project appears twice in the list. A trigger left behind would make the clean-up at
        // the start of its second round fail.
        exec("DROP TRIGGER inject_DELETE_" + table);
    }
}

TEST_F(ProjectsStoreTest, CreatingCommandsWriteTheirRowsAndReportInsertFailures) {
    const auto bucket = db::create_bucket_list(conn(), "Trips");
    ASSERT_TRUE(bucket);
    // The path is built from the generated id and not from the name. The next check shows that the
    // stored row has the same path as the returned record.
    EXPECT_EQ(bucket->path, "user/" + *bucket->id);
    EXPECT_EQ(db::load_bucket_lists(conn())->at(0).path, "user/" + *bucket->id);

    ASSERT_EQ(*db::save_component(conn(), std::nullopt), "SUCESS");
    ASSERT_EQ(*db::save_component(conn(), "shared"), "SUCESS");
    ASSERT_EQ(*db::save_component(conn(), "shared"), "SUCESS");
    // A component saved without an id is stored with NULL, and no id is generated for it.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM components WHERE id IS NULL"), "1");
    // The id "shared" was saved twice and both rows are returned, while the unknown id adds
    // nothing and causes no error.
    EXPECT_EQ(db::load_components(conn(), {"shared", "nothing"})->size(), 2u);
    // An empty list of ids selects nothing, although three components exist.
    EXPECT_TRUE(db::load_components(conn(), {})->empty());
    EXPECT_TRUE(db::load_template_models(conn(), {})->empty());

    ASSERT_TRUE(db::create_template(conn(), "T", "t.png", "{}"));
    ASSERT_TRUE(db::insert_imported_template(conn(), "Imported Template", "{}"));
    // The imported template has an empty thumbnail rather than NULL, which would have turned its
    // whole line into NULL.
    EXPECT_EQ(column_texts(conn(), "SELECT name || '|' || thumbnail || '|' || orientation FROM templates"),
              (std::vector<std::string>{"T|t.png|P", "Imported Template||P"}));
    EXPECT_EQ(db::load_templates(conn())->size(), 2u);
    // Elements use two tables: create_element writes to elems, while the package inserted below
    // goes to element, which load_elements reads.
    ASSERT_TRUE(db::create_element(conn(), "E", "e.png"));
    EXPECT_EQ(scalar(conn(), "SELECT name || thumbnail FROM elems"), "Ee.png");
    ASSERT_TRUE(db::insert_element_package(conn(), R"({"glm":1})"));
    EXPECT_EQ(db::load_elements(conn())->at(0).data, R"({"glm":1})");

    // A bundle stops at the failing folder; the folders before it stay.
    dbtest::fail_inserts_from(conn(), "template_bundles", 1);
    // The 1 passed above lets one insert through, so the second folder fails and the third is not
    // tried. The first stays stored although the call as a whole reports an error.
    auto bundle = db::insert_template_bundle_packages(conn(), {"{\"f\":1}", "{\"f\":2}", "{\"f\":3}"});
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error(), "Error saving new element: injected");
    EXPECT_EQ(column_texts(conn(), "SELECT data FROM template_bundles"), std::vector<std::string>{"{\"f\":1}"});

    // The calls are wrapped in lambdas so that they run inside the loop, after the trigger for
    // their table has been set, and not while this table is being built.
    const struct {
        const char* table;
        std::function<std::string()> run;
        const char* error;
    } failures[] = {
        {"projects", [&] { return db::create_project(conn(), {}).error(); }, "Error saving new project: injected"},
        {"projects", [&] { return db::insert_imported_project(conn(), "{}").error(); }, "Error saving new components: injected"},
        {"pages", [&] { return db::create_page(conn(), "p").error(); }, "Error saving new page: injected"},
        {"templates", [&] { return db::create_template(conn(), "n", "t", "s").error(); }, "Error saving new element: injected"},
        {"templates", [&] { return db::insert_imported_template(conn(), "n", "s").error(); },
         "Failed to create template in database: injected"},
        {"templatemodel", [&] { return db::insert_template_model_package(conn(), "{}").error(); },
         "Failed to insert template: injected"},
        {"element", [&] { return db::insert_element_package(conn(), "{}").error(); }, "Error saving new element: injected"},
        {"elems", [&] { return db::create_element(conn(), "n", "t").error(); }, "Error saving new element: injected"},
        {"components", [&] { return db::save_component(conn(), "c").error(); }, "Error saving new components: injected"},
        {"bucket_list", [&] { return db::create_bucket_list(conn(), "b").error(); }, "Error saving new bucketlist: injected"},
        {"open_project", [&] { return db::create_open_project(conn(), "p", "n").error(); },
         "Error saving new open project: injected"},
    };
    for (const auto& f : failures) {
        // projects and templates appear twice, so their trigger already exists the second time; IF
        // EXISTS covers the first.
        exec(std::string("DROP TRIGGER IF EXISTS inject_insert_") + f.table);
        // With 0 even the first insert fails, however many rows the table already holds.
        dbtest::fail_inserts_from(conn(), f.table, 0);
        EXPECT_EQ(f.run(), f.error) << f.table;
    }
    exec("DROP TRIGGER inject_insert_projects");
    // An unnamed project needs the row count for its name, and that count runs before the insert.
    // With the table out of reach it fails first and gives its own message.
    exec("ALTER TABLE projects RENAME TO projects_moved");
    EXPECT_EQ(db::create_project(conn(), {}).error(), "Failed to count total items: no such table: projects");
}

TEST_F(ProjectsStoreTest, RecordsSerialiseInFieldOrderWithTimesAndBooleans) {
    // One time without and one with a fraction: the first prints no decimals, the second ends in
    // .250.
    const db::Timestamp t = db::make_timestamp(2026, 4, 23, 10, 11, 12);
    const db::Timestamp frac = db::make_timestamp(2026, 4, 23, 10, 11, 12, std::chrono::milliseconds(250));
    // Accepts any record type, so all of them pass through their own conversion to JSON.
    const auto dump = [](const auto& record) { return core::Json(record).dump(); };
    // The comparison is on text, so a change in key order fails too. An unset optional becomes
    // null, an empty string stays an empty string, and booleans appear as true or false and not as
    // numbers.
    const struct {
        const char* record;
        std::string json;
        const char* expected;
    } cases[] = {
        {"Project", dump(db::Project{"p", "N", "", t, frac, "{}", "P", "10", false, std::nullopt, std::nullopt}),
         R"({"id":"p","name":"N","thumbnail":"","inserted_at":"2026-04-23T10:11:12","updated_at":"2026-04-23T10:11:12.250",)"
         R"("sheet":"{}","orientation":"P","user_id":"10","initial":false,"office_kind":null,"office_path":null})"},
        {"Page", dump(db::Page{"g", 2, "p", "", "", true, "A4", "P"}),
         R"({"id":"g","page_no":2,"parent_id":"p","thumbnail":"","color":"","selected":true,"sheet":"A4","orientation":"P"})"},
        {"Template", dump(db::Template{"t", "N", "th", std::nullopt, "P"}),
         R"({"id":"t","name":"N","thumbnail":"th","sheet":null,"orientation":"P"})"},
        {"TemplateModel", dump(db::TemplateModel{"m", "{}", t, std::nullopt}),
         R"({"id":"m","data":"{}","inserted_at":"2026-04-23T10:11:12","updated_at":null})"},
        {"Elem", dump(db::Elem{"e", "n", std::nullopt}), R"({"id":"e","name":"n","thumbnail":null})"},
        {"ComponentTable", dump(db::ComponentTable{std::nullopt}), R"({"id":null})"},
        {"BucketList", dump(db::BucketList{"b", "n", "user/b", t, t}),
         R"({"id":"b","name":"n","path":"user/b","inserted_at":"2026-04-23T10:11:12","updated_at":"2026-04-23T10:11:12"})"},
        {"OpenProject", dump(db::OpenProject{"o", "p", "n", false, t, t}),
         R"({"id":"o","project_id":"p","name":"n","is_loaded":false,"inserted_at":"2026-04-23T10:11:12","updated_at":"2026-04-23T10:11:12"})"},
        {"Grid", dump(db::Grid{"g", "3", std::nullopt}), R"({"id":"g","total":"3","user_id":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, c.expected) << c.record;

    // Read back: the BOOLEAN column holding 1 is true.
    auto open = db::create_open_project(conn(), "p", "n");
    ASSERT_TRUE(open);
    exec("UPDATE open_project SET is_loaded = 1");
    const core::Json listed = *db::load_open_projects(conn());
    // The row holds the number 1, but the JSON must carry a real boolean.
    EXPECT_EQ(listed.at(0).at("is_loaded"), true);
    // The date takes the ten characters 0 to 9, so index 10 is the separator, which must be T here
    // too.
    EXPECT_EQ(listed.at(0).at("inserted_at").get<std::string>().at(10), 'T');
}

}  // namespace
