// Files that rows point to: a path stored in a row is resolved under the application data
// directory before anything is deleted through it, so a damaged or planted row cannot reach
// outside that directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace db {

// The file a stored path names, with symlinks resolved. A relative path is taken under `data_dir`;
// an absolute one must already lie inside it. Refused with "Path outside the data directory: <path>":
// an empty path, any ".." component, the data directory itself, and a path that leaves the
// directory once symlinks are followed.
core::Result<std::filesystem::path> resolve_stored_path(const std::filesystem::path& data_dir, std::string_view stored);

// Removes the file (or empty folder) a stored path names, resolved as above. A file that is
// already gone is no failure; anything else answers "Failed to remove <path>: <cause>".
core::Result<void> remove_stored_file(const std::filesystem::path& data_dir, std::string_view stored);

// As above, but the file must lie strictly inside `folder` (a folder of the data directory, given
// relative to it, such as "user/images"): a row of one kind can only ever name a file of that kind,
// never the store, key or session files. Refused with "Path outside the data directory: <path>".
core::Result<std::filesystem::path> resolve_stored_path_in(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& folder, std::string_view stored);

// Removes the file (or empty folder) a stored path names, resolved by resolve_stored_path_in.
core::Result<void> remove_stored_file_in(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                         std::string_view stored);

}  // namespace db
