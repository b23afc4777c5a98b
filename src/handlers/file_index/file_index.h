// The file index: an in-memory list of the files and folders of the two resource libraries
// (user/resources/assets, then user/resources/imported_bundles), built once per run and searched
// by name.
//
// Commands:
// - initialize_file_index: builds the index unless built; null, or "Failed to get app data
//   directory" or the I/O error's text (the index then stays empty and is tried again next time).
// - search_files (query, currentPath optional): the entries whose lowercase name contains the
//   lowercase query and, when currentPath is given, whose path contains it; [] before the index
//   is built. Never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::file_index {

// One file or folder. JSON keys: "path", "name", "is_folder", "thumbnail_path", "modified_at",
// "created_at".
struct FileIndexEntry {
    std::string path;
    std::string name;
    bool is_folder = false;
    std::optional<std::string> thumbnail_path;  // folders only
    std::uint64_t modified_at = 0;              // seconds since 1970; 0 when unknown or earlier
    std::uint64_t created_at = 0;
};

core::Json to_json(const FileIndexEntry& entry);

// The process's one index, guarded by its lock (held for a whole build or search).
struct FileIndex {
    std::mutex lock;
    std::vector<FileIndexEntry> entries;
    bool initialized = false;
};

// The application's index, made on first use.
std::shared_ptr<FileIndex> file_index_state(platform::AppHandle app);

// Appends the entries of the tree under `folder`: items in listing order, each folder after its
// contents; names that are empty, not UTF-8 or ".ds_store" (any case) are skipped with everything
// below. A folder reached again through a link (one of its own ancestors) is listed but not
// walked again. A missing folder adds nothing. Fails with the I/O error's text.
core::Result<void> scan_index_folder(const std::filesystem::path& folder, std::vector<FileIndexEntry>& entries);

// The folder's thumbnail: its "THUMBNAIL.AVIF", else the first item with an "avif" extension in
// any case, else none.
std::optional<std::string> folder_thumbnail(const std::filesystem::path& folder);

core::Result<void> initialize_file_index(platform::AppHandle app);
core::Json search_files(platform::AppHandle app, const std::string& query, const std::optional<std::string>& current_path);

}  // namespace handlers::file_index
