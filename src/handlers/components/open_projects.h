// The open-project tabs (`open_project`: added, listed, deleted one by one or all of a project's)
// and the read of `grids`.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_projects.h"

namespace handlers::components {

// create_open_project (projectId, name): a new tab, not loaded. Fails with
// "Error saving new open project: <cause>".
core::Result<db::OpenProject> create_open_project(const std::string& project_id, const std::string& name,
                                                  db::PooledConnection conn);
// list_open_projects: every tab. Fails with "Error loading open projects: <cause>".
core::Result<std::vector<db::OpenProject>> list_open_projects(db::PooledConnection conn);
// delete_open_project_by_id (openProjectId), delete_open_project_by_project_id (projectId):
// "SUCCESS" or "FAILURE".
core::Result<std::string> delete_open_project_by_id(const std::string& open_project_id, db::PooledConnection conn);
core::Result<std::string> delete_open_project_by_project_id(const std::string& project_id, db::PooledConnection conn);
// list_grid: every grid row. Fails with "Error listing grids: <cause>".
core::Result<std::vector<db::Grid>> list_grid(db::PooledConnection conn);

}  // namespace handlers::components
