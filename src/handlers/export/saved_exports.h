// Saved exports: data the web interface made itself (CSV text, raw bytes) written where the user
// picks in the native save dialog or into the Downloads folder of the user's home folder. Each
// file is written through the atomic writer (a failed write leaves the old file or none, never
// half a file), replacing a file of the same name, and then revealed in the desktop's file
// manager; a failed reveal never fails a save.
//
// Progress lines go to standard output as plain lines (no interface).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_grants.h"
#include "platform/file_reveal.h"
#include "platform/save_dialog.h"
#include "platform/shell.h"

namespace handlers::exporter {

// Dialog titles and the filter every dialog ends with.
inline constexpr const char* kCsvDialogTitle = "Save CSV Export";
inline constexpr const char* kFileDialogTitle = "Save File";

// "Downloads" in the home folder: $HOME when it is set to an absolute path, else the current
// user's home folder in the user database; nothing when neither is known.
std::optional<std::filesystem::path> downloads_folder();

// The name a caller's file name stands for inside a folder: its last path component, "\" counting
// as a separator too. Nothing for a name without one ("", ".", "..", "a/").
std::optional<std::string> last_name_component(const std::string& filename);

// ---- The bodies ------------------------------------------------------------------------------------
// `grants` and `revealer` may be null (nothing granted, nothing revealed).

// Asks the dialog ("Save CSV Export", `default_filename`, "CSV Files" [csv] then "All Files" [*]),
// writes `csv` there and answers the path. Errors: "Export cancelled by user", "Failed to write CSV
// file: <reason>".
core::Result<std::string> save_csv_with_dialog(platform::SaveDialog& dialog, platform::FileGrants* grants,
                                               platform::FileRevealer* revealer, const std::string& csv,
                                               const std::string& default_filename);

// Writes `csv` to <downloads>/<last component of filename>, creating the folder when missing (a
// failure there is only logged), and answers the path. Errors: "Could not determine Downloads
// directory" (no folder), "Failed to write CSV file to Downloads: <reason>".
core::Result<std::string> save_csv_to_downloads(const std::optional<std::filesystem::path>& downloads,
                                                platform::FileRevealer* revealer, const std::string& csv,
                                                const std::string& filename);

// Asks the dialog ("Save File", `default_filename`, `filter_name` [filter_ext] then "All Files"
// [*]), writes the bytes there and answers the path. Errors: "Export cancelled by user", "Failed
// to write file: <reason>". Writes no progress lines.
core::Result<std::string> save_bytes_with_dialog(platform::SaveDialog& dialog, platform::FileGrants* grants,
                                                  platform::FileRevealer* revealer, const std::vector<uint8_t>& bytes,
                                                  const std::string& default_filename, const std::string& filter_name,
                                                  const std::string& filter_ext);

// ---- The commands ----------------------------------------------------------------------------------
// They use the managed SaveDialog ("Save dialog is not available" without one), FileGrants and
// FileRevealer (each optional).

core::Result<std::string> export_csv_with_dialog(platform::AppHandle app, const std::string& csv_content,
                                                 const std::string& default_filename);
core::Result<std::string> export_csv_to_downloads(platform::AppHandle app, const std::string& csv_content,
                                                  const std::string& filename);
core::Result<std::string> save_binary_file_with_dialog(platform::AppHandle app, const std::vector<uint8_t>& bytes,
                                                       const std::string& default_filename,
                                                       const std::string& filter_name, const std::string& filter_ext);

}  // namespace handlers::exporter
