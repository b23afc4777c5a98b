// Read queries of the canvas catalogue.
#include "db/rows_projects.h"

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"
#include "db/rows_accounts.h"

namespace db {
namespace {

constexpr std::uint32_t kDefaultProjectPageSize = 8;

Column projects_column(const char* name) { return Column{"projects", name}; }

std::vector<Value> id_values(const std::vector<std::string>& ids) {
    std::vector<Value> values;
    values.reserve(ids.size());
    for (const auto& id : ids) values.push_back(to_value(id));
    return values;
}

// A whole-table or id-list read whose failure carries its command's text.
template <class R>
core::Result<std::vector<R>> load_or_fail(Connection& conn, const Select& query, std::string_view failure) {
    auto rows = load_all<R>(conn, query);
    if (!rows) return core::fail(std::string(failure) + ": " + rows.error());
    return rows;
}

}  // namespace

void to_json(core::Json& out, const Project& row) { out = record_to_json(row); }
void to_json(core::Json& out, const Page& row) { out = record_to_json(row); }
void to_json(core::Json& out, const Template& row) { out = record_to_json(row); }
void to_json(core::Json& out, const TemplateModel& row) { out = record_to_json(row); }
void to_json(core::Json& out, const Elem& row) { out = record_to_json(row); }
void to_json(core::Json& out, const ComponentTable& row) { out = record_to_json(row); }
void to_json(core::Json& out, const BucketList& row) { out = record_to_json(row); }
void to_json(core::Json& out, const OpenProject& row) { out = record_to_json(row); }
void to_json(core::Json& out, const Grid& row) { out = record_to_json(row); }

void to_json(core::Json& out, const ProjectPage& page) {
    core::Json projects = core::Json::array();
    for (const auto& row : page.projects) projects.push_back(record_to_json(row));
    out = core::Json::object();
    out["projects"] = std::move(projects);
    out["total_items"] = page.total_items;
    out["total_pages"] = page.total_pages;
    out["current_page"] = page.current_page;
    out["items_per_page"] = page.items_per_page;
}

// ---- The project list ------------------------------------------------------------------------------

core::Result<ProjectPage> list_projects(Connection& conn, const ProjectListRequest& request) {
    auto user_id = logged_in_user_id(conn);
    if (!user_id) return core::fail(user_id.error());

    Select query = select_records<Project>();
    if (!user_id->empty()) query.filter(eq(projects_column("user_id"), to_value(*user_id)));
    if (request.name) query.filter(like(projects_column("name"), "%" + *request.name + "%"));

    ProjectPage result;
    result.current_page = request.page.value_or(1);
    result.items_per_page = request.limit.value_or(kDefaultProjectPageSize);
    result.total_items = count(conn, query).value_or(0);
    result.total_pages = page_count(result.total_items, result.items_per_page);

    query.order_by("inserted_at", Direction::Desc)
        .limit(result.items_per_page)
        .offset(page_offset(result.current_page, result.items_per_page));
    auto rows = load_all<Project>(conn, query);
    if (!rows) return core::fail(rows.error());
    result.projects = std::move(*rows);
    return result;
}

// ---- Other reads ---------------------------------------------------------------------------------

core::Result<std::int64_t> count_projects(Connection& conn) { return count(conn, Select("projects")); }

core::Result<std::vector<Project>> load_projects_by_id(Connection& conn, std::string_view id) {
    return load_all<Project>(conn, select_records<Project>().filter(eq(projects_column("id"), to_value(id))));
}

core::Result<std::vector<Project>> load_projects_by_ids(Connection& conn, const std::vector<std::string>& ids) {
    std::vector<Project> all;
    for (const auto& id : ids) {
        auto rows = load_projects_by_id(conn, id);
        if (!rows) return core::fail(rows.error());
        for (auto& row : *rows) all.push_back(std::move(row));
    }
    return all;
}

core::Result<Project> load_project_to_fix(Connection& conn, std::string_view id) {
    auto rows = load_projects_by_id(conn, id);
    if (!rows) return core::fail("Database query failed: " + rows.error());
    if (rows->empty()) return core::fail("Project not found");
    return std::move(rows->front());
}

core::Result<std::int64_t> count_pages(Connection& conn, std::string_view parent_id) {
    return count(conn, Select("pages").filter(eq(Column{"pages", "parent_id"}, to_value(parent_id))));
}

core::Result<std::vector<Template>> load_templates(Connection& conn) {
    return load_all<Template>(conn, select_records<Template>());
}

core::Result<std::vector<TemplateModel>> load_template_models(Connection& conn, const std::vector<std::string>& ids) {
    Select query = select_records<TemplateModel>();
    query.filter(in(Column{"templatemodel", "id"}, id_values(ids)));
    return load_or_fail<TemplateModel>(conn, query, "Error loading projects");
}

core::Result<std::vector<TemplateModel>> load_elements(Connection& conn) {
    return load_or_fail<TemplateModel>(conn, select_records<TemplateModel>("element"), "Error loading Element");
}

core::Result<std::vector<ComponentTable>> load_components(Connection& conn, const std::vector<std::string>& ids) {
    Select query = select_records<ComponentTable>();
    query.filter(in(Column{"components", "id"}, id_values(ids)));
    return load_or_fail<ComponentTable>(conn, query, "Error loading components");
}

core::Result<std::vector<BucketList>> load_bucket_lists(Connection& conn) {
    return load_or_fail<BucketList>(conn, select_records<BucketList>(), "Error loading bucket lists");
}

core::Result<std::vector<OpenProject>> load_open_projects(Connection& conn) {
    return load_or_fail<OpenProject>(conn, select_records<OpenProject>(), "Error loading open projects");
}

core::Result<std::vector<Grid>> load_grids(Connection& conn) {
    return load_or_fail<Grid>(conn, select_records<Grid>(), "Error listing grids");
}

}  // namespace db
