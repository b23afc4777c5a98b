// The web interface's own AI chat settings (one opaque text per owner key, sealed at rest in the
// settings file app.db, table ai_user_configurations) and the window that shows OpenRouter's key
// page. The owner is the current user key ("current_user" without an account).
//
//   get_openai_config -> the stored text, opened; without one, the legacy file
//     <data>/user/config/openrouter.json when it holds more than white space (stored for the owner,
//     sealed, and answered; the file stays); else ""
//     "Failed to get app data directory", "Failed to open database for OpenAI config: ",
//     "Failed to ensure ai_user_configurations table: ", "Failed to read OpenAI config from database: ",
//     "Failed to read legacy OpenRouter config: ", "Failed to migrate legacy OpenAI config: "
//   save_openai_config (config) -> null; any text, also the empty one (stored as it is)
//     "Failed to get app data directory", "Failed to open database for OpenAI config: ",
//     "Failed to ensure ai_user_configurations table: ", "Failed to save OpenAI config to database: "
//   open_openai_settings -> null; the window "openrouter-settings" (1000 x 700, "OpenRouter API
//     Settings") on OpenRouter's key page, an outside page that gets no command bridge
//     "Failed to open window: "
// Texts ending ": " are followed by the cause. A stored text that cannot be opened fails the read
// with "Failed to read OpenAI config from database: " and the cipher's text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/data_folder.h"

namespace platform {
struct WindowOptions;
}

namespace handlers::openrouter_storage {

inline constexpr std::string_view kSettingsWindowLabel = "openrouter-settings";

core::Result<std::string> get_openai_config(platform::AppHandle app, const platform::DataFolder& data);
core::Result<void> save_openai_config(const std::string& config, platform::AppHandle app,
                                      const platform::DataFolder& data);
core::Result<void> open_openai_settings(platform::AppHandle app);

// The settings window's options for the key page at `page_url`.
platform::WindowOptions settings_window_options(const std::string& page_url);

}  // namespace handlers::openrouter_storage
