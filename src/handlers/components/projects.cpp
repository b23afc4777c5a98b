// Command bodies of the project gallery.
#include "handlers/components/projects.h"

#include "db/sqlite.h"
#include "db/tables_projects.h"

namespace handlers::components {

// Passes each gallery command to one store function and returns that function's result unchanged,
// so the error texts come from the store. The connection arrives by value and is held until the
// command ends.
core::Result<db::Project> create_project(std::optional<std::string> sheet, std::optional<std::string> orientation,
                                         std::optional<std::string> name, std::optional<std::string> project_id,
                                         std::optional<std::string> office_kind, std::optional<std::string> office_path,
                                         db::PooledConnection conn) {
    // Filled by position: all six values have the same type, so a swapped pair would still compile
    // and land in the wrong fields.
    const db::NewProject project{std::move(sheet),      std::move(orientation), std::move(name),
                                 std::move(project_id), std::move(office_kind), std::move(office_path)};
    // The creation time is taken here and handed in, not read by the caller.
    return db::create_project(*conn, project, db::utc_now());
}

core::Result<db::ProjectPage> get_projects(std::optional<std::string> name, std::optional<std::string> /*sort_order*/,
                                           std::optional<std::uint32_t> page, std::optional<std::uint32_t> limit,
                                           db::PooledConnection conn) {
    // Absent page and limit go on as absent, which leaves the defaults to the store.
    return db::list_projects(*conn, db::ProjectListRequest{std::move(name), page, limit});
}

core::Result<std::string> delete_projects(const std::string& project_id, db::PooledConnection conn) {
    return db::delete_project(*conn, project_id);
}

core::Result<std::string> delete_all_projects(db::PooledConnection conn) { return db::delete_all_projects(*conn); }

core::Result<db::Page> create_page(const std::string& parent_id, db::PooledConnection conn) {
    return db::create_page(*conn, parent_id);
}

}  // namespace handlers::components
