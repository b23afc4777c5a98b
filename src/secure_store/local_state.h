// Small readers of the user's local state: the first-run setup state ("user/resources/
// setup_state.txt", written by the setup), the profile file the web interface composes
// ("duzive/duzive_profile.json"), and the id of the local profile that is signed in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace secure_store {

// Answered when the setup-state file cannot be read.
inline constexpr std::string_view kDefaultSetupState =
    R"({"assets_processed": false, "medium_onnx": false, "fm_folder": false, "tutorials": false})";

// The setup-state file's text as it is (not parsed), or the default when it cannot be read or is
// not UTF-8.
std::string setup_complete_state(const std::filesystem::path& data_dir);
// The same for the application; the default when the data directory cannot be resolved.
std::string setup_complete_state(platform::AppHandle app);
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

// The id of the first local profile marked signed in, or "10" when none is (or its id is NULL).
// Errors: "Failed to get pool state", "Couldn't get db connection", "error loading foo: <cause>".
core::Result<std::string> get_logged_in_user_id(platform::AppHandle app);

}  // namespace secure_store
