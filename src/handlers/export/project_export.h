// export_vrq_project: writes the open canvas project as a project container (.vrq). The files the
// canvas document refers to are copied from the data folder into the container's "assets/"
// folder, the references are rewritten to point there and the editor namespace is replaced; then
// the project folder is sealed and packed (vrq_container.h).
//
// A reference that cannot be packed never fails the export: it becomes an export warning
// {"path", "reason"} in the document's "metadata"."export_warnings" and counts as failed. Reasons:
// "Invalid asset path format" (no known prefix, or a path with "..", a NUL, or one that resolves
// outside the folder its prefix names, links included: a crafted document cannot pull other files
// into a container), "Source file does not exist" (also when the copy in "user/images" stood in),
// "Fallback copy failed: <cause>", the copy's own error text, and for the companion files of a
// glTF model (path "(gltf companion) <uri>") "not found alongside .gltf" or the copy's error.
//
// The export stages its work in "data/<uuid>/" below the data folder and removes that folder when
// it ends, whether it succeeded or not; the container is written beside `outputPath` and renamed
// over it only when complete, so a failed export leaves neither staging nor a partial file.
// `outputPath` is a core::FullPath (the binder refuses any other text, "invalid args `outputPath`
// for command `export_vrq_project`: <FullPath's text>") and must lie outside the data folder or in
// its temp folder (platform::resolve_export_target); both are checked before anything is staged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/full_path.h"
#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::exporter {

// The export with the data folder given. Answers "Export completed. Successfully copied <copied>
// assets, <failed> failed.". Errors: "Failed to parse export data: <cause>" (`data` is not an
// object with "editor_state"; "metadata" may be absent, then null), "Failed to create data
// directory: <cause>", "Failed to create assets directory: <cause>", "Invalid filename: <path>",
// "Invalid filename encoding: <path>", "Failed to create directory <folder>: <cause>", "Failed to
// serialize project data: <cause>", "Failed to write project data: <cause>", "Failed to create zip
// file: <cause>", "Failed to create zip archive: <cause>", "Failed to finish zip file: <cause>", and
// resolve_export_target's refusal of `output_path`.
core::Result<std::string> export_vrq_project_in(const std::filesystem::path& data_dir, std::string_view data,
                                                const core::FullPath& output_path);

// Command export_vrq_project (data, outputPath); "Failed to get app data directory" when the
// data folder is unknown.
core::Result<std::string> export_vrq_project(const std::string& data, const core::FullPath& output_path,
                                             const platform::DataFolder& folder);

}  // namespace handlers::exporter
