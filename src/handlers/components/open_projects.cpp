// Command bodies of open-project tabs and grids.
#include "handlers/components/open_projects.h"

#include "db/sqlite.h"
#include "db/tables_projects.h"

namespace handlers::components {

core::Result<db::OpenProject> create_open_project(const std::string& project_id, const std::string& name,
                                                  db::PooledConnection conn) {
    return db::create_open_project(*conn, project_id, name, db::utc_now());
}

core::Result<std::vector<db::OpenProject>> list_open_projects(db::PooledConnection conn) {
    return db::load_open_projects(*conn);
}

core::Result<std::string> delete_open_project_by_id(const std::string& open_project_id, db::PooledConnection conn) {
    return db::delete_open_project(*conn, open_project_id);
}

core::Result<std::string> delete_open_project_by_project_id(const std::string& project_id, db::PooledConnection conn) {
    return db::delete_open_projects_of(*conn, project_id);
}

core::Result<std::vector<db::Grid>> list_grid(db::PooledConnection conn) { return db::load_grids(*conn); }

}  // namespace handlers::components
