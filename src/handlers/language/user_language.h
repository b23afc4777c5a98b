// The interface language the user chose, kept as the whole content of
// <data>/user/config/language.txt so the web interface can restore it at the next start. The code
// is stored and answered unchanged; "en" when nothing was stored.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::language {

// The stored text, or "en" when there is no file. Error: "Failed to read language preference: <cause>".
core::Result<std::string> read_language(const std::filesystem::path& data_dir);
// Stores `language` unchanged (the empty text too). Errors: "Failed to create config directory:
// <cause>", "Failed to save language preference: <cause>".
core::Result<void> write_language(const std::filesystem::path& data_dir, const std::string& language);

// get_user_language, set_user_language (language). Add "Failed to get app data directory".
core::Result<std::string> get_user_language(const platform::DataFolder& data);
core::Result<void> set_user_language(const std::string& language, const platform::DataFolder& data);

}  // namespace handlers::language
