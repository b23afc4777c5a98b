// Which files the file commands of the web interface may touch: anything inside the application
// data directory, and files the user picked in a native save dialog of this run (with the
// numbered part files a large write is staged in beside them). The save dialogs grant; the file
// commands ask. One instance lives as a managed state for the whole run; nothing is stored.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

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

}  // namespace platform
