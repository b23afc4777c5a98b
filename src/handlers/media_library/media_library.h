// The media library: tutorial videos ("tutorials"), audio programmes ("fm") and podcasts
// ("podcasts") below the resource root user/resources of the data directory, scanned as trees,
// searched by name (with audio durations) and resolved to absolute paths for playing.
//
// Commands (all fail with "Failed to get app data directory" when the data directory cannot be
// resolved; a `path` must stay inside the resource root, else "Path outside the resource folder:
// <path>", checked before any folder is made):
// - scan_media_directory (path, fileType "video" | "audio"): the tree of folders and files of that
//   kind; the folder is made when missing ("Failed to create directory: <cause>"); a walk failure
//   answers "Failed to scan directory: <cause>".
// - get_media_file_path (mediaType, filePath): the absolute path of a file in "tutorials" (video)
//   or "fm" (audio). "Invalid media type", "Path is a directory", "File not found: <path>",
//   "Invalid <mediaType> file type: <extension>", and "Invalid file path: <filePath>" for a path
//   that leaves its folder.
// - search_media_files (path, query): folders and .mp4 / .mp3 files whose lowercase name holds the
//   query, flat, with fresh ids; [] when the folder is missing; "Failed to search directory: <cause>".
// - search_podcast_files (query): matching podcast folders (with their audio files) and audio files;
//   "Failed to search directory: <cause>", also when the podcasts folder is missing.
// - initialize_podcast_directories: makes user/resources/podcasts; null, or
//   "Failed to create directory user/resources/podcasts: <cause>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::media_library {

// One item. JSON keys: "id", "name", "path", "isFolder", "type", "duration", "children".
struct MediaEntry {
    std::string id;
    std::string name;
    std::string path;
    bool is_folder = false;
    std::string type;  // "video", "audio" or "folder"
    std::optional<std::string> duration;
    std::optional<std::vector<MediaEntry>> children;
};

core::Json to_json(const MediaEntry& entry);
core::Json to_json(const std::vector<MediaEntry>& entries);

core::Result<core::Json> scan_media_directory(platform::AppHandle app, const std::string& path, const std::string& file_type);
core::Result<std::string> get_media_file_path(platform::AppHandle app, const std::string& media_type, const std::string& file_path);
core::Result<core::Json> search_media_files(platform::AppHandle app, const std::string& path, const std::string& query);
core::Result<core::Json> search_podcast_files(platform::AppHandle app, const std::string& query);
core::Result<void> initialize_podcast_directories(platform::AppHandle app);

}  // namespace handlers::media_library
