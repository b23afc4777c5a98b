// The web interface's AI settings text in app.db, sealed with the provider-key cipher, and the
// OpenRouter key window.
#include "handlers/openrouter_storage/openai_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "db/settings_file.h"
#include "handlers/openrouter_storage/key_files.h"
#include "handlers/openrouter_storage/openrouter_site_settings.h"
#include "platform/shell.h"
#include "secure_store/account_key.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::openrouter_storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadFailed = "Failed to read OpenAI config from database: ";
constexpr std::string_view kSaveFailed = "Failed to save OpenAI config to database: ";
constexpr std::string_view kMigrateFailed = "Failed to migrate legacy OpenAI config: ";

// A non-empty text sealed; the empty text stays empty.
core::Result<std::string> stored_form(const std::string& config) {
    if (config.empty()) return std::string();
    return secure_store::seal_secret_text(config);
}

bool only_white_space(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

core::Result<std::string> get_openai_config(platform::AppHandle app, const platform::DataFolder& data) {
    const std::string owner = secure_store::current_user_key(app);
    auto stored = db::read_setting(data.path, db::SettingGroup::ProviderSettings, owner);
    if (!stored) return core::fail(stored.error());
    if (*stored) {
        core::Result<std::string> clear = secure_store::open_secret_text(**stored);
        if (!clear) return core::fail(std::string(kReadFailed) + clear.error());
        return *clear;
    }

    const fs::path legacy = config_folder(data.path) / kLegacySettingsFile;
    std::error_code error;
    if (!fs::exists(legacy, error)) return std::string();
    std::ifstream in(legacy, std::ios::binary);
    if (!in) return core::fail("Failed to read legacy OpenRouter config: " + std::string(std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return core::fail(std::string("Failed to read legacy OpenRouter config: read error"));
    const std::string content = text.str();
    if (only_white_space(content)) return std::string();

    core::Result<std::string> sealed = stored_form(content);
    if (!sealed) return core::fail(std::string(kMigrateFailed) + sealed.error());
    if (auto written = db::write_setting(data.path, db::SettingGroup::ProviderSettings, owner, *sealed); !written) {
        std::string cause = written.error();
        if (cause.starts_with(kSaveFailed)) cause = std::string(kMigrateFailed) + cause.substr(kSaveFailed.size());
        return core::fail(cause);
    }
    return content;
}

core::Result<void> save_openai_config(const std::string& config, platform::AppHandle app,
                                      const platform::DataFolder& data) {
    const std::string owner = secure_store::current_user_key(app);
    core::Result<std::string> sealed = stored_form(config);
    if (!sealed) return core::fail(std::string(kSaveFailed) + sealed.error());
    return db::write_setting(data.path, db::SettingGroup::ProviderSettings, owner, *sealed);
}

platform::WindowOptions settings_window_options(const std::string& page_url) {
    platform::WindowOptions options;
    options.url = page_url;
    options.title = "OpenRouter API Settings";
    options.width = 1000;
    options.height = 700;
    return options;
}

core::Result<void> open_openai_settings(platform::AppHandle app) {
    const OpenRouterSiteSettings settings = OpenRouterSiteSettings::from_environment();
    core::Result<void> created =
        app.shell().create_window(std::string(kSettingsWindowLabel), settings_window_options(settings.keys_page_url));
    if (!created) return core::fail("Failed to open window: " + created.error());
    return {};
}

}  // namespace handlers::openrouter_storage
