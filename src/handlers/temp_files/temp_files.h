// The temp-file commands: a unique path in the data directory's "temp" folder, writing, reading
// and deleting raw bytes, joining part files into one, and clearing the temp folder.
//
// Every path a command is given must lie inside the application data directory or be one that a
// save dialog of this run granted (platform/file_grants.h); any other path is refused before a
// file is touched. Bytes travel as JSON arrays of integers 0..255.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_grants.h"
#include "platform/shell.h"

namespace handlers::temp_files {

using Bytes = std::vector<uint8_t>;

// ---- The bodies, on a data directory ---------------------------------------------------------------

// <data>/temp/<prefix><uuid v4>_<unix seconds>.<extension>; creates the folder, not the file.
// Errors: "Failed to create temp directory: <cause>", and "Invalid prefix"/"Invalid extension"
// for one holding a path separator or a NUL character.
core::Result<std::string> temp_file_path(const std::filesystem::path& data_dir, const std::string& prefix,
                                         const std::string& extension, std::chrono::system_clock::time_point now);

// Replaces the file's content. Errors, in order: "Failed to create file: ", "Failed to write
// content: ", "Failed to flush file: ", "Failed to check if file exists: ", "File was not created
// properly", "Failed to get file metadata: ", "File was created but is empty".
core::Result<void> write_file(const std::filesystem::path& data_dir, const platform::FileGrants* grants,
                              const std::string& path, const Bytes& content);

// The whole file. Error: "Failed to read file <path>: <cause>".
core::Result<Bytes> read_file(const std::filesystem::path& data_dir, const platform::FileGrants* grants,
                              const std::string& path);

// Removes a file; a missing one is no error. Errors: "Failed to check if file exists: ",
// "Failed to delete file <path>: <cause>".
core::Result<void> delete_file(const std::filesystem::path& data_dir, const platform::FileGrants* grants,
                               const std::string& path);

// Writes the sources one after the other into the target. Every path is checked first; a source
// that is the target is refused. Errors: "Failed to create target file: ", "Failed to read source
// file <path>: <cause>", "Failed to write to target file: ", "Failed to flush target file: ".
core::Result<void> combine(const std::filesystem::path& data_dir, const platform::FileGrants* grants,
                           const std::vector<std::string>& source_paths, const std::string& target_path);

// Removes <data>/temp with all it holds. Error: "Failed to cleanup temp directory: <cause>".
core::Result<void> cleanup(const std::filesystem::path& data_dir);

// ---- The commands ---------------------------------------------------------------------------------
// Each resolves the data directory ("Failed to get app data directory") and takes the grants from
// the managed platform::FileGrants (none when it is not registered).

core::Result<std::string> get_temp_file_path(platform::AppHandle app, const std::string& prefix,
                                             const std::string& extension);
core::Result<void> write_temp_file(platform::AppHandle app, const std::string& path, const Bytes& content);
core::Result<Bytes> read_temp_file(platform::AppHandle app, const std::string& path);
core::Result<void> delete_temp_file(platform::AppHandle app, const std::string& path);
core::Result<void> combine_files(platform::AppHandle app, const std::vector<std::string>& source_paths,
                                 const std::string& target_path);
core::Result<void> cleanup_temp_files(platform::AppHandle app);

}  // namespace handlers::temp_files
