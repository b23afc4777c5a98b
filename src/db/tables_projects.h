// Writes to the canvas catalogue and the sequences the project commands run on it, each with its
// statement order, the failures it reports or ignores, and its answer texts. No sequence runs in a
// transaction: a failure part-way leaves the earlier statements applied. The records and reads are
// in rows_projects.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/query.h"
#include "db/rows_projects.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// The answers of the deletes and column-map updates. "SUCESS" is the answer the web interface
// expects from `componennts`, spelt as it expects it.
inline constexpr std::string_view kSuccess = "SUCCESS";
inline constexpr std::string_view kFailure = "FAILURE";
inline constexpr std::string_view kComponentSaved = "SUCESS";

// ---- Creating rows -------------------------------------------------------------------------------

// The arguments of the `projects` command; each may be absent.
struct NewProject {
    std::optional<std::string> sheet{};
    std::optional<std::string> orientation{};
    std::optional<std::string> name{};
    std::optional<std::string> project_id{};
    std::optional<std::string> office_kind{};
    std::optional<std::string> office_path{};
};

// `projects`: id = project_id or a new UUID; name = name or "untitled <rows in projects + 1>";
// thumbnail ""; user_id = the signed-in profile (or "10"); initial true; both times `now` (UTC).
// Fails with "Failed to count total items: ", "error loading foo: " or "Error saving new project: "
// followed by the cause.
core::Result<Project> create_project(Connection& conn, const NewProject& project, Timestamp now = utc_now());

// `project_from_template`: only when a template model has this id, a project named "test" with
// the sheet and thumbnail given, orientation "P", initial false, no times. Answers nothing when no
// template model matched. Fails with "Error loading projects: ", "error loading foo: " or
// "Error saving new components: " followed by the cause.
core::Result<std::optional<Project>> create_project_from_template(Connection& conn, std::string_view template_id,
                                                                  std::string_view sheet, std::string_view thumbnail);

// `import_custom_vrq`, after unpacking: a project named "test" whose sheet is the package's
// components document, thumbnail and orientation "", initial true, no times. Fails with
// "error loading foo: " or "Error saving new components: " followed by the cause.
core::Result<Project> insert_imported_project(Connection& conn, std::string_view components_json);

// `create_page`: page_no = the project's pages + 1 (a failed count counts 0), thumbnail and color
// "", not selected, sheet "A4", orientation "P". Fails with "Error saving new page: <cause>".
core::Result<Page> create_page(Connection& conn, std::string_view parent_id);

// `create_template`: a template with orientation "P". Fails with "Error saving new element: <cause>".
core::Result<Template> create_template(Connection& conn, std::string_view name, std::string_view thumbnail,
                                       std::string_view sheet);

// `import_vrq_as_template`: a template with thumbnail "" and orientation "P". Fails with
// "Failed to create template in database: <cause>".
core::Result<Template> insert_imported_template(Connection& conn, std::string_view name, std::string_view sheet);

// `import_element`, one function per package kind; each row gets a new id and the import time
// twice (two readings of the clock).
// A "glm" package: one `element` row. Fails with "Error saving new element: <cause>".
core::Result<TemplateModel> insert_element_package(Connection& conn, std::string_view data);
// A ".vrq" package: one `templatemodel` row. Fails with "Failed to insert template: <cause>".
core::Result<TemplateModel> insert_template_model_package(Connection& conn, std::string_view data);
// A ".vrqb" bundle: one `template_bundles` row per folder, in order, stopping at the first failure
// (the rows before it stay). Fails with "Error saving new element: <cause>".
core::Result<std::vector<TemplateModel>> insert_template_bundle_packages(Connection& conn,
                                                                         const std::vector<std::string>& data);

// ---- Rows an earlier import of the same bundle added ----------------------------------------------
// A bundle imported again with identical content finds its row instead of adding a second one.
// Each answers the id of the first matching row in the store's order ("" when that id is NULL), or
// nothing; the caller runs the look-up and its insert in one immediate transaction. Fails with the
// store's cause.

// A `templates` row with this name, thumbnail "" and exactly this sheet (import_vrq_as_template).
core::Result<std::optional<std::string>> find_imported_template(Connection& conn, std::string_view name,
                                                                std::string_view sheet);
// A `projects` row named "test", owned by the signed-in profile (or "10"), with exactly this sheet
// (import_custom_vrq).
core::Result<std::optional<std::string>> find_imported_project(Connection& conn, std::string_view sheet);
// The package tables of import_element.
enum class PackageTable { element, template_model, template_bundles };
// A row of the package table with exactly this data.
core::Result<std::optional<std::string>> find_package_row(Connection& conn, PackageTable table, std::string_view data);

// `create_element`: an `elems` row. Fails with "Error saving new element: <cause>".
core::Result<Elem> create_element(Connection& conn, std::string_view name, std::string_view thumbnail);

// `componennts`: a `components` row with the component's id (NULL when it has none). Answers
// "SUCESS"; fails with "Error saving new components: <cause>".
core::Result<std::string> save_component(Connection& conn, const std::optional<std::string>& component_id);

// `create_bucket_list`: path "user/<its id>", both times `now` (UTC). Fails with "Error saving new
// bucketlist: <cause>".
core::Result<BucketList> create_bucket_list(Connection& conn, std::string_view name, Timestamp now = utc_now());

// `create_open_project`: not loaded, both times `now` (UTC). Fails with "Error saving new open
// project: <cause>".
core::Result<OpenProject> create_open_project(Connection& conn, std::string_view project_id, std::string_view name,
                                              Timestamp now = utc_now());

// ---- Deleting rows -------------------------------------------------------------------------------

// `delete_projects`: the project's open-project rows (whatever that reports), then the project's
// rows; its pages and components stay. Answers "SUCCESS"; fails with "Failed to delete project".
core::Result<std::string> delete_project(Connection& conn, std::string_view project_id);

// `delete_all_projects`: the signed-in profile's projects (user_id "10" when none is signed in);
// open-project rows stay. Answers "SUCCESS"; fails with "Failed to delete all projects", or
// "error loading foo: <cause>".
core::Result<std::string> delete_all_projects(Connection& conn);

// The single deletes: "SUCCESS" when the statement ran, "FAILURE" when it failed.
std::string delete_open_projects_of(Connection& conn, std::string_view project_id);  // delete_open_project_by_project_id
std::string delete_open_project(Connection& conn, std::string_view open_project_id);  // delete_open_project_by_id
std::string delete_bucket_list(Connection& conn, std::string_view bucket_list_id);    // delete_bucket_list_by_id
std::string delete_component(Connection& conn, std::string_view component_id);        // delete_component
std::string delete_template_model(Connection& conn, std::string_view template_id);    // delete_template_models

// ---- Updating rows -------------------------------------------------------------------------------

// `fix_project_asset_paths`: stores the rewritten canvas document.
core::Result<std::int64_t> update_project_sheet(Connection& conn, std::string_view project_id, std::string_view sheet);

// The column-map updates. Every name must be a column of the table (checked before any SQL is
// built); an unknown or empty name, or a map with nothing to set, changes nothing and gives the
// failure answer. Values are bound as text. Each answers its command's text.

// `update_project`: first records the image references of a "sheet" that is a JSON object (the
// `src` of each `assets.images` entry, then the `props.src` of each "VrqImage" shape in `store`)
// in `project_assets`, when that table exists, ignoring every failure; then the update.
// "SUCCESS", or "FAILURE: <cause>".
std::string update_project_fields(Connection& conn, std::string_view id, const ColumnMap& fields);

// The steps of `update_page_fields`, stopping at the first failure (the steps before it stay, unless
// the caller's transaction rolls back): the update ("Failed to update page: "); when "selected" is
// "true", deselects the pages of the project named by "parent_id" ("" when absent) and selects
// this one ("Failed to deselect other pages: ", "Failed to select current page: "); when
// "thumbnail" is given, sets it on that project ("Failed to update project: "). "SUCCESS", or the
// failing step's text followed by the cause.
std::string update_page_fields(Connection& conn, std::string_view page_id, const ColumnMap& updates);
// `update_page_fields` as the command runs it: the steps above in one immediate transaction, so a
// failing step leaves nothing applied. A transaction that cannot begin or commit answers "Failed
// to update page: <cause>".
std::string update_page_fields_in_transaction(Connection& conn, std::string_view page_id, const ColumnMap& updates);

// `update_template` (on `templatemodel`): "success", or "Failed to templatemodel : <cause>".
std::string update_template_model_fields(Connection& conn, std::string_view id, const ColumnMap& fields);
// `update_component_field`, the key "type" left out: "SUCCESS", or "Failed to update component: <cause>".
std::string update_component_fields(Connection& conn, std::string_view component_id, const ColumnMap& updates);
// `update_bucket_list`: "SUCCESS" or "FAILURE".
std::string update_bucket_list_fields(Connection& conn, std::string_view id, const ColumnMap& fields);
// `update_open_project`: "SUCCESS" or "FAILURE".
std::string update_open_project_fields(Connection& conn, std::string_view id, const ColumnMap& fields);
// `update_grid`: "SUCCESS", or "Failed to update grid: <cause>".
std::string update_grid_fields(Connection& conn, std::string_view grid_id, const ColumnMap& updates);

// The image references of a canvas document: every text `src` of `assets.images`, then every text
// `props.src` of the shapes ("shape:" keys of `store`) of type "VrqImage". Nothing when the text
// is not a JSON object.
std::vector<std::string> canvas_image_references(std::string_view sheet);

}  // namespace db
