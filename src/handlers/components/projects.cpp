// Command bodies of the project gallery.
#include "handlers/components/projects.h"

#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_projects.h"

namespace handlers::components {

core::Result<db::Project> create_project(std::optional<std::string> sheet, std::optional<std::string> orientation,
                                         std::optional<std::string> name, std::optional<std::string> project_id,
                                         std::optional<std::string> office_kind,
                                         std::optional<std::string> office_path) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    const db::NewProject project{std::move(sheet),      std::move(orientation), std::move(name),
                                 std::move(project_id), std::move(office_kind), std::move(office_path)};
    return db::create_project(conn->get(), project);
}

core::Result<db::ProjectPage> get_projects(std::optional<std::string> name, std::optional<std::string> /*sort_order*/,
                                           std::optional<std::uint32_t> page, std::optional<std::uint32_t> limit) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::list_projects(conn->get(), db::ProjectListRequest{std::move(name), page, limit});
}

core::Result<std::string> delete_projects(const std::string& project_id) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::delete_project(conn->get(), project_id);
}

core::Result<std::string> delete_all_projects() {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::delete_all_projects(conn->get());
}

core::Result<db::Page> create_page(const std::string& parent_id) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::create_page(conn->get(), parent_id);
}

}  // namespace handlers::components
