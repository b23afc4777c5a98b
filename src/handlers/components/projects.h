// The project gallery's commands: create a project, list one page of the signed-in profile's
// projects, delete one or all of them, and add a page to a project. Thin over the store's project
// sequences (db/tables_projects.h), each on one pooled connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_projects.h"

namespace handlers::components {

// projects (sheet, orientation, name, projectId, officeKind, officePath; each optional): the new
// project. Fails with "Failed to count total items: ..." or "Error saving new project: ...".
core::Result<db::Project> create_project(std::optional<std::string> sheet, std::optional<std::string> orientation,
                                         std::optional<std::string> name, std::optional<std::string> project_id,
                                         std::optional<std::string> office_kind, std::optional<std::string> office_path,
                                         db::PooledConnection conn);

// get_projects (name, sortOrder, page, limit; each optional; sortOrder has no effect): one page of
// the signed-in profile's projects, newest first, 8 per page from page 1 by default.
core::Result<db::ProjectPage> get_projects(std::optional<std::string> name, std::optional<std::string> sort_order,
                                           std::optional<std::uint32_t> page, std::optional<std::uint32_t> limit,
                                           db::PooledConnection conn);

// delete_projects (projectId): its open-project tabs, then its rows. "SUCCESS"; fails with
// "Failed to delete project".
core::Result<std::string> delete_projects(const std::string& project_id, db::PooledConnection conn);

// delete_all_projects: the signed-in profile's projects. "SUCCESS"; fails with
// "Failed to delete all projects".
core::Result<std::string> delete_all_projects(db::PooledConnection conn);

// create_page (parentId): the next page of the parent. Fails with "Error saving new page: ...".
core::Result<db::Page> create_page(const std::string& parent_id, db::PooledConnection conn);

}  // namespace handlers::components
