// Loading projects for the canvas (get_project_by_id): the rows of each id asked, in the order
// asked, with the image references of their canvas documents repaired in the answer.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_projects.h"
#include "platform/shell.h"

namespace handlers::components {

// get_project_by_id (ids): an id whose rows cannot be read is logged ("Error loading project
// <id>: <cause>") and contributes nothing; the others are still answered.
core::Result<std::vector<db::Project>> get_project_by_id(platform::AppHandle app, const std::vector<std::string>& ids,
                                                         db::PooledConnection conn);

}  // namespace handlers::components
