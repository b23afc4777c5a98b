// Keeping a stored project's files and its canvas document together after an import or a move:
// rewriting the document's asset references to the project's own folder, and copying the files an
// import placed into the folder of the stored project and into the user's image folder.
//
// Only the top level of `projects/<id>/assets/` is handled. Project ids must be single safe path
// components ("Invalid project id: <id>"), so no id can name `projects/` itself or leave it.
// Copies into `user/images/` never replace a different file of the same name: identical files are
// reused and different ones get a free name "<stem>_<n><ext>".
#pragma once

#include <string>

#include "core/result.h"
#include "db/pool.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::import {

// fix_project_asset_paths (projectId): remaps the references of the "store" object of the
// project's sheet to the names listed in `projects/<id>/assets/` and stores the sheet as compact
// JSON. Answers "Asset paths updated successfully"; fails with "Database query failed: <cause>",
// "Project not found", "Project has no sheet data", "Failed to parse project data: <cause>",
// "Failed to get app data directory", "Failed to read assets directory: <cause>", "Failed to serialize
// updated project: <cause>", "Failed to update project: <cause>".
core::Result<std::string> fix_project_asset_paths(platform::AppHandle app, const std::string& project_id,
                                                  db::PooledConnection conn);

// copy_import_assets_to_project (importProjectId, dbProjectId): copies each file of the import's
// asset folder into the stored project's folder (replacing a file of that name there; counted)
// and into `user/images/`, then removes `projects/<importProjectId>/` unless the ids are equal
// (then nothing is copied onto itself or removed, and the count is 0). Answers "Successfully copied
// <n> assets from import to database project"; fails with "Failed to get app data directory", "Failed to
// create db project assets directory: <cause>", "Failed to create user images directory: <cause>",
// "Failed to read import assets directory: <cause>".
core::Result<std::string> copy_import_assets_to_project(platform::AppHandle app, const std::string& import_project_id,
                                                        const std::string& db_project_id);

// copy_project_assets_to_user_images (projectId): copies each file of the project's folder into
// `user/images/`, counting only files that were not there already. Answers "Successfully copied
// <n> assets from project to user/images"; fails with "Failed to get app data directory", "Failed to
// create user images directory: <cause>", "Failed to read project assets directory: <cause>".
core::Result<std::string> copy_project_assets_to_user_images(platform::AppHandle app, const std::string& project_id);

}  // namespace handlers::import
