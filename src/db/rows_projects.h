// Row records and read queries of the canvas catalogue: projects, pages, templates, template
// models and elements, element entries, components, bucket lists, open projects and grids. The
// writes are in tables_projects.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// A canvas project, or an office document that lives as a file (office_kind and office_path set).
// The select list differs from the table's column order.
struct Project {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> thumbnail;
    std::optional<Timestamp> inserted_at;
    std::optional<Timestamp> updated_at;
    std::optional<std::string> sheet;  // the canvas document as JSON text
    std::optional<std::string> orientation;
    std::optional<std::string> user_id;  // the local profile that made it, or "10"
    std::optional<bool> initial;
    std::optional<std::string> office_kind;
    std::optional<std::string> office_path;
};

template <>
struct RecordTraits<Project> {
    static constexpr std::string_view table = "projects";
    static constexpr auto fields = std::tuple{
        field("id", &Project::id),
        field("name", &Project::name),
        field("thumbnail", &Project::thumbnail),
        field("inserted_at", &Project::inserted_at),
        field("updated_at", &Project::updated_at),
        field("sheet", &Project::sheet),
        field("orientation", &Project::orientation),
        field("user_id", &Project::user_id),
        field("initial", &Project::initial),
        field("office_kind", &Project::office_kind),
        field("office_path", &Project::office_path),
    };
};

// A page of a project; written and answered by create_page, never read back as rows.
struct Page {
    std::optional<std::string> id;
    std::int32_t page_no = 0;
    std::optional<std::string> parent_id;
    std::optional<std::string> thumbnail;
    std::optional<std::string> color;
    std::optional<bool> selected;
    std::optional<std::string> sheet;
    std::optional<std::string> orientation;
};

template <>
struct RecordTraits<Page> {
    static constexpr std::string_view table = "pages";
    static constexpr auto fields = std::tuple{
        field("id", &Page::id),
        field("page_no", &Page::page_no),
        field("parent_id", &Page::parent_id),
        field("thumbnail", &Page::thumbnail),
        field("color", &Page::color),
        field("selected", &Page::selected),
        field("sheet", &Page::sheet),
        field("orientation", &Page::orientation),
    };
};

struct Template {
    std::optional<std::string> id;
    std::string name;
    std::string thumbnail;
    std::optional<std::string> sheet;
    std::optional<std::string> orientation;
};

template <>
struct RecordTraits<Template> {
    static constexpr std::string_view table = "templates";
    static constexpr auto fields = std::tuple{
        field("id", &Template::id),
        field("name", &Template::name),
        field("thumbnail", &Template::thumbnail),
        field("sheet", &Template::sheet),
        field("orientation", &Template::orientation),
    };
};

// A row of `templatemodel`; the same record serves `element` and `template_bundles`, which have
// the same four columns.
struct TemplateModel {
    std::optional<std::string> id;
    std::string data;  // a JSON document from an imported package
    std::optional<Timestamp> inserted_at;
    std::optional<Timestamp> updated_at;
};

template <>
struct RecordTraits<TemplateModel> {
    static constexpr std::string_view table = "templatemodel";
    static constexpr auto fields = std::tuple{
        field("id", &TemplateModel::id),
        field("data", &TemplateModel::data),
        field("inserted_at", &TemplateModel::inserted_at),
        field("updated_at", &TemplateModel::updated_at),
    };
};

// An entry of `elems`; written and answered by create_element, never read back.
struct Elem {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> thumbnail;
};

template <>
struct RecordTraits<Elem> {
    static constexpr std::string_view table = "elems";
    static constexpr auto fields = std::tuple{
        field("id", &Elem::id),
        field("name", &Elem::name),
        field("thumbnail", &Elem::thumbnail),
    };
};

struct ComponentTable {
    std::optional<std::string> id;
};

template <>
struct RecordTraits<ComponentTable> {
    static constexpr std::string_view table = "components";
    static constexpr auto fields = std::tuple{field("id", &ComponentTable::id)};
};

struct BucketList {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> path;  // "user/" + id
    std::optional<Timestamp> inserted_at;
    std::optional<Timestamp> updated_at;
};

template <>
struct RecordTraits<BucketList> {
    static constexpr std::string_view table = "bucket_list";
    static constexpr auto fields = std::tuple{
        field("id", &BucketList::id),
        field("name", &BucketList::name),
        field("path", &BucketList::path),
        field("inserted_at", &BucketList::inserted_at),
        field("updated_at", &BucketList::updated_at),
    };
};

// A project the editor has open.
struct OpenProject {
    std::optional<std::string> id;
    std::string project_id;
    std::string name;
    std::optional<bool> is_loaded;
    std::optional<Timestamp> inserted_at;
    std::optional<Timestamp> updated_at;
};

template <>
struct RecordTraits<OpenProject> {
    static constexpr std::string_view table = "open_project";
    static constexpr auto fields = std::tuple{
        field("id", &OpenProject::id),
        field("project_id", &OpenProject::project_id),
        field("name", &OpenProject::name),
        field("is_loaded", &OpenProject::is_loaded),
        field("inserted_at", &OpenProject::inserted_at),
        field("updated_at", &OpenProject::updated_at),
    };
};

struct Grid {
    std::optional<std::string> id;
    std::optional<std::string> total;
    std::optional<std::string> user_id;
};

template <>
struct RecordTraits<Grid> {
    static constexpr std::string_view table = "grids";
    static constexpr auto fields = std::tuple{
        field("id", &Grid::id),
        field("total", &Grid::total),
        field("user_id", &Grid::user_id),
    };
};

// The JSON forms: one key per field in field order, absent values null, times with "T", the
// BOOLEAN columns as true/false.
void to_json(core::Json& out, const Project& row);
void to_json(core::Json& out, const Page& row);
void to_json(core::Json& out, const Template& row);
void to_json(core::Json& out, const TemplateModel& row);
void to_json(core::Json& out, const Elem& row);
void to_json(core::Json& out, const ComponentTable& row);
void to_json(core::Json& out, const BucketList& row);
void to_json(core::Json& out, const OpenProject& row);
void to_json(core::Json& out, const Grid& row);

// ---- The project list ------------------------------------------------------------------------------

// The arguments of `get_projects`; its sortOrder has no effect (the list is always newest first).
struct ProjectListRequest {
    std::optional<std::string> name{};
    std::optional<std::uint32_t> page{};
    std::optional<std::uint32_t> limit{};
};

struct ProjectPage {
    std::vector<Project> projects;
    std::int64_t total_items = 0;
    std::int64_t total_pages = 0;
    std::uint32_t current_page = 1;
    std::uint32_t items_per_page = 8;
};
// {"projects", "total_items", "total_pages", "current_page", "items_per_page"}
void to_json(core::Json& out, const ProjectPage& page);

// The signed-in profile's projects (all when its id is empty), narrowed to names LIKE
// "%<name>%" when a name is given; newest first, `limit` (8) per page, page `page` (1). A failed
// count counts as 0; a limit of 0 gives no rows and 0 pages. Fails with the store's message when
// the page cannot be read, and with "error loading foo: <cause>" when the signed-in profile cannot.
core::Result<ProjectPage> list_projects(Connection& conn, const ProjectListRequest& request);

// ---- Other reads ---------------------------------------------------------------------------------

// Every project row (all profiles); the default name of an unnamed project counts them.
core::Result<std::int64_t> count_projects(Connection& conn);
// The rows with this id (ids may repeat).
core::Result<std::vector<Project>> load_projects_by_id(Connection& conn, std::string_view id);
// The rows of each id asked, in the order asked (`get_project_by_id`).
core::Result<std::vector<Project>> load_projects_by_ids(Connection& conn, const std::vector<std::string>& ids);
// The first row with this id (`fix_project_asset_paths`). Fails with "Project not found", or
// "Database query failed: <cause>".
core::Result<Project> load_project_to_fix(Connection& conn, std::string_view id);
// The pages of a project.
core::Result<std::int64_t> count_pages(Connection& conn, std::string_view parent_id);

// Whole-table and id-list reads, in the store's order, each failing with its command's text.
// `get_templates`: the store's message.
core::Result<std::vector<Template>> load_templates(Connection& conn);
// `get_template_by_id`, `project_from_template`: "Error loading projects: <cause>". No ids, no rows.
core::Result<std::vector<TemplateModel>> load_template_models(Connection& conn, const std::vector<std::string>& ids);
// `list_elements` (rows of `element`): "Error loading Element: <cause>".
core::Result<std::vector<TemplateModel>> load_elements(Connection& conn);
// `get_components_by_ids`: "Error loading components: <cause>". No ids, no rows.
core::Result<std::vector<ComponentTable>> load_components(Connection& conn, const std::vector<std::string>& ids);
// `list_bucket_lists`: "Error loading bucket lists: <cause>".
core::Result<std::vector<BucketList>> load_bucket_lists(Connection& conn);
// `list_open_projects`: "Error loading open projects: <cause>".
core::Result<std::vector<OpenProject>> load_open_projects(Connection& conn);
// `list_grid`: "Error listing grids: <cause>".
core::Result<std::vector<Grid>> load_grids(Connection& conn);

}  // namespace db
