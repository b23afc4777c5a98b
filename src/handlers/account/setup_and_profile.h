// The user's local setup state and profile, as the web interface reads and writes them: the
// first-run setup state ("user/resources/setup_state.txt", written by the setup) and the profile
// file the web interface composes ("duzive/duzive_profile.json").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::account {

// Answered when the setup-state file cannot be read.
inline constexpr std::string_view kDefaultSetupState =
    R"({"assets_processed": false, "medium_onnx": false, "fm_folder": false, "tutorials": false})";

// The setup-state file's text as it is (not parsed), or the default when it is not a regular file
// (missing, a folder, a pipe), cannot be read or is not UTF-8. The get_setup_complete_state command
// and the start-up's "setup-status" both answer it.
std::string setup_complete_state(const std::filesystem::path& data_dir);
// get_setup_complete_state: fails only with "Failed to resolve user data dir".
core::Result<std::string> get_setup_complete_state(platform::AppHandle app);

// The profile file's path, its folder made (0700) when missing: "Failed to create duzive
// directory: <cause>".
core::Result<std::filesystem::path> duzive_profile_path(const std::filesystem::path& data_dir);
// get_duzive_profile: the file's text, or none before the first save. "Failed to read duzive
// profile: <cause>"; "Failed to get app data directory".
core::Result<std::optional<std::string>> get_duzive_profile(platform::AppHandle app);
// save_duzive_profile: replaces the file with `profile_json` (not checked to be JSON; 0600,
// atomically). "Failed to write duzive profile: <cause>"; "Failed to get app data directory".
core::Result<void> save_duzive_profile(platform::AppHandle app, const std::string& profile_json);

}  // namespace handlers::account
