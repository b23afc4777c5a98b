// Files that rows and the page name inside the application data directory: a stored path is
// resolved under the data directory, and further into the folder where that kind of file lives,
// before anything is read, packed or deleted through it, so a damaged or planted row, or a crafted
// list of paths, cannot reach the store, a key or a session file.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace db {

// The folders of the data directory that hold the user's content (pictures, models, resources,
// projects, memory pages, and the files the page saves in temp/ to use a moment later);
// everything else there (db/, app.db, keys, sessions, staging) is the app's own.
inline constexpr std::string_view kContentFolders[] = {"user", "projects", "memory", "temp"};

// The file a stored path names, with symlinks resolved; it must lie strictly inside `folder` (a
// folder of the data directory, given relative to it, such as "user/images"): a row of one kind
// can only ever name a file of that kind. A relative path is taken under `data_dir`; an absolute
// one must already lie inside it. Refused with "Path outside the data directory: <path>": an empty
// path, a NUL, any ".." component, the folder itself, a path that leaves the folder once symlinks
// are followed, and an empty, absolute or ".." `folder`.
core::Result<std::filesystem::path> resolve_stored_path_in(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& folder, std::string_view stored);

// As resolve_stored_path_in, for a path that may name a file of any of kContentFolders.
core::Result<std::filesystem::path> resolve_content_path(const std::filesystem::path& data_dir, std::string_view stored);

// Removes the file (or empty folder) a stored path names, resolved by resolve_stored_path_in. A
// file that is already gone is no failure; anything else answers "Failed to remove <path>: <cause>".
core::Result<void> remove_stored_file_in(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                         std::string_view stored);

}  // namespace db
