// Write statements and command sequences of the canvas catalogue.
#include "db/tables_projects.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/rows_accounts.h"
#include "db/store.h"

namespace db {
namespace {

// Writes the canvas catalogue: its rows are inserted, looked up again after an import, deleted and
// updated here. The creating functions fill a record and hand it to insert_and_answer, which gives
// the same record back once the statement ran. Failures travel in two ways: as a core::Result with
// a prefixed cause, or as plain answer text from the single deletes and the column-map updates.
// Projects take their owner from logged_in_user_id, which is asked before the row is written. Only
// update_page_fields_in_transaction opens a transaction; the other sequences apply statement after
// statement on the connection they are handed.
Column column_of(const char* table, const char* name) { return Column{table, name}; }

// Inserts `row` into `table` (its own when empty) and answers it, or the failure under `what`.
template <class R>
core::Result<R> insert_and_answer(Connection& conn, R row, std::string_view what, std::string_view table = {}) {
    // A table name is needed where one record type serves several tables, as TemplateModel does
    // for `element` and `template_bundles`. Ids and times must be filled in before the call, since
    // nothing is added here.
    auto inserted = execute(conn, table.empty() ? insert_record(row) : insert_record(row, table));
    // `what` is passed without colon or blank: "Error saving new page" and the cause "disk full"
    // give "Error saving new page: disk full".
    if (!inserted) return core::fail(std::string(what) + ": " + inserted.error());
    // The answer is the record built in memory, not one read back, so a value the database itself
    // would fill in does not show in it.
    return row;
}

// A row of a package import: a new id, the document, and the clock read twice.
TemplateModel package_row(std::string_view data) {
    // The record carries no hint of its table; the caller picks that when it passes the row to
    // insert_and_answer.
    TemplateModel row;
    row.id = core::uuid_v4();
    row.data = std::string(data);
    row.inserted_at = utc_now();
    // A second reading may be slightly later than the first, so equal times cannot serve as a test
    // for a row that was never updated.
    row.updated_at = utc_now();
    return row;
}

// "SUCCESS" when the statement ran, "FAILURE" otherwise.
std::string success_or_failure(const core::Result<std::int64_t>& ran) {
    // The count inside the result is not looked at: a statement that ran but matched no row still
    // answers "SUCCESS".
    return std::string(ran ? kSuccess : kFailure);
}

// Table and column are literals at each call in this file; only `value` comes from outside, and it
// goes through to_value instead of into the statement's text.
std::string delete_by(Connection& conn, const char* table, const char* column, std::string_view value) {
    return success_or_failure(execute(conn, Delete(table).filter(eq(column_of(table, column), to_value(value)))));
}

// Searches from the front, so the first entry wins when a name occurs twice. Null means the name
// is absent, which differs from an entry with empty text. The pointer leads into `map` and holds
// only while the map is alive and unchanged.
const std::string* find_value(const ColumnMap& map, std::string_view key) {
    const auto found = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == key; });
    return found == map.end() ? nullptr : &found->second;
}

// Records the project's image references; nothing reads `project_assets`, and no migration
// creates it, so the step only runs where the table exists and its failures are dropped.
void register_project_assets(Connection& conn, std::string_view project_id, std::string_view sheet) {
    // The sheet is examined first, so one without images never causes a look at the table's
    // columns.
    const auto references = canvas_image_references(sheet);
    if (references.empty() || !conn.table_columns("project_assets")) return;
    // OR IGNORE skips a row that a uniqueness rule of the table would refuse, so saving the same
    // sheet again is not reported as a failure.
    static constexpr std::string_view kSql = "INSERT OR IGNORE INTO project_assets (project_id, asset_path) VALUES (?1, ?2)";
    for (const auto& reference : references) {
        // A failed insert does not end the loop; the references after it are still tried.
        if (auto inserted = conn.execute(kSql, {to_value(project_id), to_value(reference)}); !inserted) {
            core::log::warn(kLogTarget, "Failed to record a project asset: " + inserted.error());
        }
    }
}

}  // namespace

// ---- Creating rows -------------------------------------------------------------------------------

core::Result<Project> create_project(Connection& conn, const NewProject& project, Timestamp now) {
    std::string name;
    // A given name is taken as it stands, even an empty one. The count, and with it the count's
    // failure, only matters when the name is absent.
    if (project.name) {
        name = *project.name;
    } else {
        auto total = count_projects(conn);
        if (!total) return core::fail("Failed to count total items: " + total.error());
        // With four rows in the table the name becomes "untitled 5". It is a label and not a key:
        // after a deletion the same number can be given again, and the row is identified by its
        // id.
        name = "untitled " + std::to_string(*total + 1);
    }
    auto user_id = logged_in_user_id(conn);
    if (!user_id) return core::fail(user_id.error());

    Project row;
    // Whether a supplied id is still free is left to the insert statement.
    row.id = project.project_id ? *project.project_id : core::uuid_v4();
    row.name = std::move(name);
    row.thumbnail = "";
    // Both times come from the one `now`, so a new project starts with equal times, unlike the
    // rows of package_row.
    row.inserted_at = now;
    row.updated_at = now;
    row.sheet = project.sheet;
    row.orientation = project.orientation;
    row.user_id = std::move(*user_id);
    row.initial = true;
    row.office_kind = project.office_kind;
    row.office_path = project.office_path;
    return insert_and_answer(conn, std::move(row), "Error saving new project");
}

// The template model is only checked for existence; nothing of its content is copied. Sheet and
// thumbnail are the ones the caller passes in.
core::Result<std::optional<Project>> create_project_from_template(Connection& conn, std::string_view template_id,
                                                                  std::string_view sheet, std::string_view thumbnail) {
    auto models = load_template_models(conn, {std::string(template_id)});
    if (!models) return core::fail(models.error());
    // No match is a success holding an empty optional, so a caller has to test the result first
    // and the optional second. Returning here also means that an unknown template never reports a
    // profile failure.
    if (models->empty()) return std::optional<Project>();
    auto user_id = logged_in_user_id(conn);
    if (!user_id) return core::fail(user_id.error());

    Project row;
    row.id = core::uuid_v4();
    row.name = "test";
    row.thumbnail = std::string(thumbnail);
    row.sheet = std::string(sheet);
    row.orientation = "P";
    row.user_id = std::move(*user_id);
    row.initial = false;
    auto inserted = insert_and_answer(conn, std::move(row), "Error saving new components");
    if (!inserted) return core::fail(inserted.error());
    return std::optional<Project>(std::move(*inserted));
}

core::Result<Project> insert_imported_project(Connection& conn, std::string_view components_json) {
    auto user_id = logged_in_user_id(conn);
    if (!user_id) return core::fail(user_id.error());
    Project row;
    row.id = core::uuid_v4();
    // find_imported_project searches for exactly this name together with owner and sheet. Changing
    // it here alone would keep a repeated import from finding its row.
    row.name = "test";
    row.thumbnail = "";
    // Stored unchanged, because the look-up for a repeated import compares the whole text.
    row.sheet = std::string(components_json);
    row.orientation = "";
    row.user_id = std::move(*user_id);
    row.initial = true;
    return insert_and_answer(conn, std::move(row), "Error saving new components");
}

core::Result<Page> create_page(Connection& conn, std::string_view parent_id) {
    Page row;
    row.id = core::uuid_v4();
    // With three pages counted the new one gets number 4. A failed count is read as 0 and gives
    // page 1, so creating a page does not depend on the count.
    row.page_no = static_cast<std::int32_t>(count_pages(conn, parent_id).value_or(0) + 1);
    row.parent_id = std::string(parent_id);
    row.thumbnail = "";
    row.color = "";
    // A new page never takes the selection; update_page_fields moves it, clearing the sibling
    // pages on the way.
    row.selected = false;
    row.sheet = "A4";
    row.orientation = "P";
    return insert_and_answer(conn, std::move(row), "Error saving new page");
}

core::Result<Template> create_template(Connection& conn, std::string_view name, std::string_view thumbnail,
                                       std::string_view sheet) {
    // The values are given by position and must follow the record's field order; two swapped
    // strings would still compile.
    Template row{core::uuid_v4(), std::string(name), std::string(thumbnail), std::string(sheet), "P"};
    return insert_and_answer(conn, std::move(row), "Error saving new element");
}

core::Result<Template> insert_imported_template(Connection& conn, std::string_view name, std::string_view sheet) {
    // The empty thumbnail is part of how find_imported_template recognises an import, so both have
    // to change together.
    Template row{core::uuid_v4(), std::string(name), "", std::string(sheet), "P"};
    return insert_and_answer(conn, std::move(row), "Failed to create template in database");
}

core::Result<TemplateModel> insert_element_package(Connection& conn, std::string_view data) {
    // The table is named because TemplateModel would otherwise go to its own one, which
    // insert_template_model_package uses.
    return insert_and_answer(conn, package_row(data), "Error saving new element", "element");
}

core::Result<TemplateModel> insert_template_model_package(Connection& conn, std::string_view data) {
    return insert_and_answer(conn, package_row(data), "Failed to insert template");
}

core::Result<std::vector<TemplateModel>> insert_template_bundle_packages(Connection& conn,
                                                                         const std::vector<std::string>& data) {
    // An empty list of documents runs no statement and answers an empty vector as a success.
    std::vector<TemplateModel> rows;
    for (const auto& document : data) {
        auto row = insert_and_answer(conn, package_row(document), "Error saving new element", "template_bundles");
        // The rows collected so far are dropped from the answer here, so the caller does not learn
        // their ids. A caller that needs all or none has to open a transaction around the call.
        if (!row) return core::fail(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

namespace {

// The id of the first row `sql` selects with `values` bound, or nothing.
core::Result<std::optional<std::string>> first_id(Connection& conn, std::string_view sql, const std::vector<Value>& values) {
    auto statement = conn.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(values); !bound) return core::fail(bound.error());
    // One step is enough, as later matches are not wanted. The statements passed in have no ORDER
    // BY, so which of several matches comes first is up to SQLite.
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    // Two different outcomes: `!row` above is a failure of the store, while `!*row` is a query
    // that ended without a match.
    if (!*row) return std::optional<std::string>();
    // A NULL id becomes "" so that a row that was found is not mistaken for no match.
    return std::optional<std::string>(statement->is_null(0) ? std::string() : statement->column_text(0));
}

}  // namespace

core::Result<std::optional<std::string>> find_imported_template(Connection& conn, std::string_view name,
                                                                std::string_view sheet) {
    // The values are bound by position, so their order in the list must follow the numbers of the
    // placeholders: the name is ?1, the sheet ?2.
    return first_id(conn, "SELECT id FROM templates WHERE name = ?1 AND thumbnail = '' AND sheet = ?2",
                    {to_value(name), to_value(sheet)});
}

core::Result<std::optional<std::string>> find_imported_project(Connection& conn, std::string_view sheet) {
    // The owner is part of the search, so the same package imported by another profile is not
    // answered.
    auto user_id = logged_in_user_id(conn);
    if (!user_id) return core::fail(user_id.error());
    return first_id(conn, "SELECT id FROM projects WHERE name = 'test' AND user_id = ?1 AND sheet = ?2",
                    {to_value(*user_id), to_value(sheet)});
}

core::Result<std::optional<std::string>> find_package_row(Connection& conn, PackageTable table, std::string_view data) {
    // SQL cannot bind a table name as a parameter, so each kind has its own fixed statement. The
    // last branch takes whatever is not named before it, which would include an enumerator added
    // later.
    const char* sql = table == PackageTable::element          ? "SELECT id FROM element WHERE data = ?1"
                      : table == PackageTable::template_model ? "SELECT id FROM templatemodel WHERE data = ?1"
                                                              : "SELECT id FROM template_bundles WHERE data = ?1";
    return first_id(conn, sql, {to_value(data)});
}

core::Result<Elem> create_element(Connection& conn, std::string_view name, std::string_view thumbnail) {
    Elem row{core::uuid_v4(), std::string(name), std::string(thumbnail)};
    return insert_and_answer(conn, std::move(row), "Error saving new element");
}

core::Result<std::string> save_component(Connection& conn, const std::optional<std::string>& component_id) {
    // The inserted record is thrown away and a fixed text answered. That text differs from
    // kSuccess, so a comparison with kSuccess does not recognise it.
    auto saved = insert_and_answer(conn, ComponentTable{component_id}, "Error saving new components");
    if (!saved) return core::fail(saved.error());
    return std::string(kComponentSaved);
}

core::Result<BucketList> create_bucket_list(Connection& conn, std::string_view name, Timestamp now) {
    // The id is made before the record because it is used twice: an id "ab12" also gives the path
    // "user/ab12".
    const std::string id = core::uuid_v4();
    BucketList row{id, std::string(name), "user/" + id, now, now};
    return insert_and_answer(conn, std::move(row), "Error saving new bucketlist");
}

core::Result<OpenProject> create_open_project(Connection& conn, std::string_view project_id, std::string_view name,
                                              Timestamp now) {
    // The first id names this open-project row, the second its project. delete_open_project goes
    // by the first and delete_open_projects_of by the second, and as both are strings a swap would
    // still compile.
    OpenProject row{core::uuid_v4(), std::string(project_id), std::string(name), false, now, now};
    return insert_and_answer(conn, std::move(row), "Error saving new open project");
}

// ---- Deleting rows -------------------------------------------------------------------------------

core::Result<std::string> delete_project(Connection& conn, std::string_view project_id) {
    // The open-project rows go first, whatever that reports.
    if (delete_open_projects_of(conn, project_id) != kSuccess) {
        core::log::warn(kLogTarget, "Failed to delete the open-project rows of project " + std::string(project_id));
    }
    // Runs even when the step above failed. If this statement fails, open-project rows already
    // removed are not brought back here.
    auto deleted = execute(conn, Delete("projects").filter(eq(column_of("projects", "id"), to_value(project_id))));
    if (!deleted) {
        // The cause goes to the log only; the caller gets a fixed text without it.
        core::log::error(kLogTarget, "Failed to delete project: " + deleted.error());
        return core::fail("Failed to delete project");
    }
    return std::string(kSuccess);
}

core::Result<std::string> delete_all_projects(Connection& conn) {
    auto user_id = logged_in_user_id(conn);
    if (!user_id) return core::fail(user_id.error());
    // The filter on the owner keeps the projects of other profiles.
    auto deleted = execute(conn, Delete("projects").filter(eq(column_of("projects", "user_id"), to_value(*user_id))));
    if (!deleted) {
        core::log::error(kLogTarget, "Failed to delete all projects: " + deleted.error());
        return core::fail("Failed to delete all projects");
    }
    return std::string(kSuccess);
}

std::string delete_open_projects_of(Connection& conn, std::string_view project_id) {
    // Filters on the project and not on the row's own id, so one statement removes all its
    // open-project rows. delete_project compares this answer with kSuccess.
    return delete_by(conn, "open_project", "project_id", project_id);
}

std::string delete_open_project(Connection& conn, std::string_view open_project_id) {
    return delete_by(conn, "open_project", "id", open_project_id);
}

std::string delete_bucket_list(Connection& conn, std::string_view bucket_list_id) {
    return delete_by(conn, "bucket_list", "id", bucket_list_id);
}

std::string delete_component(Connection& conn, std::string_view component_id) {
    return delete_by(conn, "components", "id", component_id);
}

std::string delete_template_model(Connection& conn, std::string_view template_id) {
    return delete_by(conn, "templatemodel", "id", template_id);
}

// ---- Updating rows -------------------------------------------------------------------------------

core::Result<std::int64_t> update_project_sheet(Connection& conn, std::string_view project_id, std::string_view sheet) {
    // Sets the sheet alone: the project's times stay as they are, and no image references are
    // recorded, unlike in update_project_fields.
    Update statement{"projects"};
    statement.set("sheet", to_value(sheet)).filter(eq(column_of("projects", "id"), to_value(project_id)));
    return execute(conn, statement);
}

std::string update_project_fields(Connection& conn, std::string_view id, const ColumnMap& fields) {
    // Runs before the update and does not wait for its outcome, so references can be recorded for
    // an update that then fails.
    if (const std::string* sheet = find_value(fields, "sheet")) register_project_assets(conn, id, *sheet);
    auto updated = update_record_columns<Project>(conn, id, fields);
    if (!updated) return "FAILURE: " + updated.error();
    return std::string(kSuccess);
}

std::string update_page_fields(Connection& conn, std::string_view page_id, const ColumnMap& updates) {
    // This goes first because it checks the column names: an unknown one ends the sequence before
    // sibling pages or the project are touched.
    if (auto updated = update_record_columns<Page>(conn, page_id, updates); !updated) {
        return "Failed to update page: " + updated.error();
    }
    // The project is taken from the updates and not from the stored page. A caller that wants the
    // selection or the thumbnail carried over to the project must therefore send parent_id along.
    const std::string* parent = find_value(updates, "parent_id");
    const std::string project_id = parent ? *parent : std::string();

    // Only the exact text "true" counts; "1" or "True" leaves the siblings alone.
    if (const std::string* selected = find_value(updates, "selected"); selected && *selected == "true") {
        Update others{"pages"};
        // This also clears the page being updated when it belongs to the project, so the order
        // matters. With A selected and B updated, both become false here and the next statement
        // sets B again; the other way round no page would stay selected.
        others.set("selected", to_value(false)).filter(eq(column_of("pages", "parent_id"), to_value(project_id)));
        if (auto cleared = execute(conn, others); !cleared) return "Failed to deselect other pages: " + cleared.error();
        Update current{"pages"};
        current.set("selected", to_value(true)).filter(eq(column_of("pages", "id"), to_value(page_id)));
        if (auto set = execute(conn, current); !set) return "Failed to select current page: " + set.error();
    }

    // An entry with empty text counts as given and overwrites the project's thumbnail with it.
    if (const std::string* thumbnail = find_value(updates, "thumbnail")) {
        Update project{"projects"};
        project.set("thumbnail", to_value(*thumbnail)).filter(eq(column_of("projects", "id"), to_value(project_id)));
        if (auto set = execute(conn, project); !set) return "Failed to update project: " + set.error();
    }
    return std::string(kSuccess);
}

std::string update_page_fields_in_transaction(Connection& conn, std::string_view page_id, const ColumnMap& updates) {
    // The page's own update, the selection and the project thumbnail land together or not at all:
    // a page is never left selected beside a sibling that was not cleared.
    core::Result<Transaction> transaction = Transaction::begin_immediate(conn);
    // An immediate transaction asks SQLite for the write lock at once, so a busy database shows up
    // here, before any row has changed.
    if (!transaction) return "Failed to update page: " + transaction.error();
    std::string answer = update_page_fields(conn, page_id, updates);
    // Any text but kSuccess is taken as a failure, so update_page_fields must keep that as its
    // only answer for success.
    if (answer != kSuccess) return answer;  // the transaction rolls back
    if (core::Result<void> committed = transaction->commit(); !committed) {
        return "Failed to update page: " + committed.error();
    }
    return answer;
}

std::string update_template_model_fields(Connection& conn, std::string_view id, const ColumnMap& fields) {
    auto updated = update_record_columns<TemplateModel>(conn, id, fields);
    if (!updated) return "Failed to templatemodel : " + updated.error();
    // Lower case, unlike kSuccess, so a comparison with kSuccess does not match this answer.
    return "success";
}

std::string update_component_fields(Connection& conn, std::string_view component_id, const ColumnMap& updates) {
    ColumnMap fields;
    // "type" is taken out before the names are checked against the table's columns. A map that
    // held only "type" is empty afterwards and gets the failure answer, as nothing is left to set.
    std::copy_if(updates.begin(), updates.end(), std::back_inserter(fields),
                 [](const auto& entry) { return entry.first != "type"; });
    auto updated = update_record_columns<ComponentTable>(conn, component_id, fields);
    if (!updated) return "Failed to update component: " + updated.error();
    return std::string(kSuccess);
}

std::string update_bucket_list_fields(Connection& conn, std::string_view id, const ColumnMap& fields) {
    // The cause is lost on the way: an unknown column and a failing store both answer "FAILURE".
    return success_or_failure(update_record_columns<BucketList>(conn, id, fields));
}

std::string update_open_project_fields(Connection& conn, std::string_view id, const ColumnMap& fields) {
    return success_or_failure(update_record_columns<OpenProject>(conn, id, fields));
}

std::string update_grid_fields(Connection& conn, std::string_view grid_id, const ColumnMap& updates) {
    auto updated = update_record_columns<Grid>(conn, grid_id, updates);
    if (!updated) return "Failed to update grid: " + updated.error();
    return std::string(kSuccess);
}

std::vector<std::string> canvas_image_references(std::string_view sheet) {
    std::vector<std::string> references;
    auto document = core::parse_json(sheet);
    // Text that does not parse and a top level that is no object, such as an array, give an empty
    // list instead of a failure.
    if (!document || !document->is_object()) return references;

    // Each level is tested for presence and type before the next is opened, because the JSON
    // library throws when a value is read as the wrong type.
    const auto images = document->find("assets");
    if (images != document->end() && images->is_object()) {
        const auto list = images->find("images");
        if (list != images->end() && list->is_array()) {
            for (const auto& image : *list) {
                // An entry of the wrong shape is skipped and the rest of the list still counts.
                if (!image.is_object()) continue;
                const auto src = image.find("src");
                if (src != image.end() && src->is_string()) references.push_back(src->get<std::string>());
            }
        }
    }

    const auto store = document->find("store");
    if (store != document->end() && store->is_object()) {
        for (const auto& [key, shape] : store->items()) {
            // For example, "shape:a" with type "VrqImage" and props {"src": "x.png"} adds "x.png",
            // while the same value under the key "page:a" is passed over.
            if (!key.starts_with("shape:") || !shape.is_object()) continue;
            const auto type = shape.find("type");
            // The comparison is between JSON values, so a type that is a number or null is simply
            // unequal and needs no test of its own.
            if (type == shape.end() || *type != "VrqImage") continue;
            const auto props = shape.find("props");
            if (props == shape.end() || !props->is_object()) continue;
            const auto src = props->find("src");
            if (src != props->end() && src->is_string()) references.push_back(src->get<std::string>());
        }
    }
    // Duplicates are kept: an image named both under `assets` and by a shape is listed twice.
    return references;
}

}  // namespace db
