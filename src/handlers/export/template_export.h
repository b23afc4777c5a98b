// export_as_vrq: the export input of export_vrq_project written as a template bundle instead of a
// project container (bundle_export.h in the folder feature builds the bundle; its kind is "VRQ").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/full_path.h"
#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::exporter {

// `data` must hold "metadata" (an object with the texts "author_name", "author_email",
// "created_at", "project_name" and "version"), "editor_state" (any value, written compact as the
// bundle's data.json) and "assets" (a list of file paths of the user's content, db::kContentFolders,
// relative to the data folder or absolute inside it). Each asset is copied into the bundle's assets
// folder under a free name ("<stem>.<ext>", then "<stem>_1.<ext>", ...); an asset that cannot be
// copied is only logged ("Warning: Failed to copy asset <path>: <cause>", causes "Invalid asset
// path format", "Asset not found: <path>", "Invalid asset filename", "Failed to copy asset:
// <cause>"). Answers "Export successful".
// Errors: "Failed to parse export data: <cause>", "Failed to serialize editor state: <cause>" and
// those of the bundle steps. `output_path` is checked as the bundle exports check theirs
// (bundle_export.h) before anything is staged; the binder refuses an `outputPath` that is not a
// core::FullPath.
core::Result<std::string> export_as_vrq_in(const std::filesystem::path& data_dir, std::string_view data,
                                           const core::FullPath& output_path);

// Command export_as_vrq (data, outputPath); "Failed to get app data directory" when the data
// folder is unknown.
core::Result<std::string> export_as_vrq(const std::string& data, const core::FullPath& output_path,
                                        const platform::DataFolder& folder);

}  // namespace handlers::exporter
