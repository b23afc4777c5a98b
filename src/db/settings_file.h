// The settings file `app.db` in the application data directory: one JSON text per owner key and
// setting group, in four small tables. It has no migrations: every operation opens the file with a
// 5-second busy time-out, creates its table if missing, runs one read or one write, and closes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace db {

// The owner key used when no account key is known.
inline constexpr std::string_view kCurrentUserKey = "current_user";

enum class SettingGroup {
    ProviderSettings,    // ai_user_configurations.openai_config
    LocalModelServer,    // ai_user_configurations.ollama_config
    LocalLlmServer,      // llamacpp_configurations.llama_config
    LocalImageServer,    // sdcpp_configurations.sd_config
    SpeechToText,        // parakeet_configurations.stt_config
};

// <data_dir>/app.db
std::filesystem::path settings_file(const std::filesystem::path& data_dir);

// The group's JSON text for `owner_key`, or nothing when it is not set (no row, NULL, or only
// blanks). Creates the file and the table when missing.
core::Result<std::optional<std::string>> read_setting(const std::filesystem::path& data_dir, SettingGroup group,
                                                      std::string_view owner_key);

// Stores the group's JSON text for `owner_key` with updated_at = now (Unix seconds); other columns
// of an existing row keep their values.
core::Result<void> write_setting(const std::filesystem::path& data_dir, SettingGroup group, std::string_view owner_key,
                                 std::string_view json_text);

// The same in the data directory of core::paths::data_dir() ("Failed to get app data directory"
// when there is none).
core::Result<std::optional<std::string>> read_setting(SettingGroup group, std::string_view owner_key);
core::Result<void> write_setting(SettingGroup group, std::string_view owner_key, std::string_view json_text);

}  // namespace db
