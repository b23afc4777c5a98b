// Copying the user's data folders: the recursive copy the backup and the old-data migration share,
// and the backup taken before an update.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.h"

namespace handlers::update {

// Copies one file the copy meets in its own way, or answers none to leave it to the plain copy.
using SpecialFileCopy = std::function<std::optional<core::Result<void>>(const std::filesystem::path& from,
                                                                        const std::filesystem::path& to)>;

// Copies `source` into `destination` (created with its parents): folders, links to folders
// followed, by the same procedure, anything else copied as a file. A folder already on the path of
// the copy (a link loop) is not entered again. Errors: "Failed to create destination directory:
// <cause>", "Failed to read source directory: <cause>", "Failed to read directory entry: <cause>",
// "Failed to copy file <path>: <cause>"; the first ends the copy and what was copied stays.
core::Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      const SpecialFileCopy& special = {});

// The copy of a folder of stores: every "*.sqlite" file through SQLite's online backup, its
// "-wal", "-shm" and "-journal" files left out; other files copied plainly.
SpecialFileCopy store_folder_copy();

// Backs up `projects`, `db` and `user` of `data_dir` into backups/pre_update_backup_<UTC
// %Y%m%d_%H%M%S> with backup_manifest.txt, printing its progress lines. Answers the backup
// folder, or "Failed to create backup directory: <cause>", "Failed to create backup path:
// <cause>", "No directories were backed up".
core::Result<std::filesystem::path> backup_user_data(const std::filesystem::path& data_dir);

}  // namespace handlers::update
