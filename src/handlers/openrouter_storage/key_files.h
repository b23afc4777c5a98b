// The cached OpenRouter key files in <data>/user/config: one per user e-mail
// ("openrouter_key_" + e-mail with "@" -> "_at_" and "." -> "_" + ".json") and the legacy
// "openrouter_api_key.txt". Keys are sealed on disk (files 0600) and answered clear. Each command
// logs its steps.
//
//   save_openrouter_api_key (userEmail, apiKey, userType, monthlyLimit, dailyLimit, monthlyUsage?)
//     -> "OpenRouter API key saved successfully", or "Key already cached" when the user's file holds
//        the same key (nothing written)
//     "Failed to get app data directory", "Failed to create config directory: ",
//     "Failed to save OpenRouter API key: ", "Failed to save legacy API key: "
//   get_openrouter_api_key (userEmail) -> the file's JSON value with "api_key" opened
//     "Failed to get app data directory", "No cached API key found", "Failed to read cached API key: ",
//     "Failed to parse cached API key: "
//   clear_openrouter_api_key (userEmail) -> "OpenRouter API key cleared successfully" or
//     "No API key found to clear"   "Failed to get app data directory", "Failed to remove key file: "
//   clear_all_openrouter_cache -> "Cache cleared with N files removed and E errors",
//     "Successfully cleared N cached OpenRouter files" or "No cached OpenRouter files found to clear";
//     "No cache directory found" without the folder
//     "Failed to get app data directory", "Failed to read config directory: "
// Texts ending ": " are followed by the cause. A file whose key cannot be opened fails the read with
// "Failed to read cached API key: " and the cipher's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::openrouter_storage {

inline constexpr std::string_view kLegacyKeyFile = "openrouter_api_key.txt";
inline constexpr std::string_view kLegacySettingsFile = "openrouter.json";

// <data>/user/config
std::filesystem::path config_folder(const std::filesystem::path& data_dir);
// "openrouter_key_<e-mail, @ -> _at_, . -> _>.json"
std::string openrouter_key_file_name(std::string_view email);

core::Result<std::string> save_openrouter_api_key(const std::string& user_email, const std::string& api_key,
                                                  const std::string& user_type, std::int32_t monthly_limit,
                                                  std::int32_t daily_limit, std::optional<std::int32_t> monthly_usage,
                                                  const platform::DataFolder& data);
core::Result<core::Json> get_openrouter_api_key(const std::string& user_email, const platform::DataFolder& data);
core::Result<std::string> clear_openrouter_api_key(const std::string& user_email, const platform::DataFolder& data);
core::Result<std::string> clear_all_openrouter_cache(const platform::DataFolder& data);

}  // namespace handlers::openrouter_storage
