// Command bodies of open-project tabs and grids.
#include "handlers/components/open_projects.h"

#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_projects.h"

namespace handlers::components {

core::Result<db::OpenProject> create_open_project(const std::string& project_id, const std::string& name) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::create_open_project(conn->get(), project_id, name);
}

core::Result<std::vector<db::OpenProject>> list_open_projects() {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::load_open_projects(conn->get());
}

core::Result<std::string> delete_open_project_by_id(const std::string& open_project_id) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::delete_open_project(conn->get(), open_project_id);
}

core::Result<std::string> delete_open_project_by_project_id(const std::string& project_id) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::delete_open_projects_of(conn->get(), project_id);
}

core::Result<std::vector<db::Grid>> list_grid() {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return db::load_grids(conn->get());
}

}  // namespace handlers::components
