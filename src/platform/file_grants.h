// Which files the file commands of the web interface may touch: anything inside the application
// data directory, and files the user picked in a native save dialog of this run (with the
// numbered part files a large write is staged in beside them). The save dialogs grant; the file
// commands ask. One instance lives as a managed state for the whole run; nothing is stored.
// Exports decide the other way round: they write where the user chose, never over the data
// directory's own files (resolve_export_target).
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "core/full_path.h"
#include "core/result.h"

namespace platform {

class FileGrants {
public:
    // Grants `path` (an absolute path, as the dialog answered it) and its part siblings.
    void grant(const std::filesystem::path& path);
    // True when `path` is a granted path, or a sibling in the same folder whose name is the
    // granted name followed by ".part", "_part" or "-part" and anything after that.
    bool allows(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> granted_;
};

// The path a file command may touch, or the refusal. `path` must be absolute and hold no ".."
// part. It is accepted when, with every link of its existing part resolved, it lies inside the
// (equally resolved) data directory, or when `grants` (may be null) allows it. Answers the
// resolved path. Errors: "Path is empty", "Path must be absolute: <path>", "Path must not
// contain '..': <path>", "Access denied: <path> is outside the app data directory".
core::Result<std::filesystem::path> resolve_command_path(const std::filesystem::path& data_dir,
                                                         const FileGrants* grants, std::string_view path);

// The data directory's folder for temporary files (the temp-file commands' "temp"): the one place
// inside the data directory an export may write, for a file the page shares or uploads next.
inline constexpr std::string_view kTempFolderName = "temp";

// Where an export may write its file: anywhere outside the data directory (a path a save dialog
// granted or a folder of the user's), or strictly inside its temp folder. Both sides are compared
// with every link of their existing part resolved and "." and ".." applied, so neither a link nor
// a ".." reaches the store, a key or any other file of the data directory; the temp folder counts
// only as <data directory>/temp itself, not what a link there points to. Answers `target`'s path as
// given (a final link is then replaced by the export's rename, never written through). Errors:
// "Access denied: <path> is inside the app data directory", "Failed to resolve <path>: <cause>".
core::Result<std::filesystem::path> resolve_export_target(const std::filesystem::path& data_dir,
                                                          const core::FullPath& target);

}  // namespace platform
