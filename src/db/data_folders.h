// Folders that hold a feature's files under the data directory: removing one with everything in
// it, never beyond the feature's own folder, and naming a folder after a row's id only once the id
// has the form the feature gives its ids.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace db {

// Removes the folder (or file) a stored path names, with everything in it. The path is resolved by
// resolve_stored_path_in, so it must lie strictly inside `folder`; a symlink in its place is
// removed itself, never followed. A folder that is already gone is no failure; anything else
// answers "Failed to remove <path>: <cause>".
core::Result<void> remove_stored_tree_in(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                         std::string_view stored);

// The id, when it is a UUID and so may become a folder or file name; otherwise
// "Invalid <what>: <id>".
core::Result<std::string> folder_name_for_id(std::string_view id, std::string_view what);

}  // namespace db
