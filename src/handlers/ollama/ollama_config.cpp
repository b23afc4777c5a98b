// The Ollama settings (see ollama_config.h).
#include "handlers/ollama/ollama_config.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "db/settings_file.h"
#include "handlers/local_servers/server_process.h"

namespace fs = std::filesystem;

namespace handlers::ollama {

// Each call passes the field's initial value as the fallback, so the defaults are kept in one
// place, the struct. Callers build the settings anew for each command instead of holding a copy.
OllamaSettings OllamaSettings::from_environment() {
    OllamaSettings settings;
    settings.library_url = core::settings::address("DOZEZAVIV_OLLAMA_LIBRARY_URL", settings.library_url);
    settings.library_timeout = core::settings::duration("DOZEZAVIV_OLLAMA_LIBRARY_TIMEOUT_MS", settings.library_timeout,
                                                        std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    // The lower bound is 0, not 1 as for the timeouts, so the pause can be switched off.
    settings.serve_wait = core::settings::duration("DOZEZAVIV_OLLAMA_SERVE_WAIT_MS", settings.serve_wait,
                                                   std::chrono::milliseconds(0), std::chrono::milliseconds(600'000));
    settings.pull_connect_timeout =
        core::settings::duration("DOZEZAVIV_OLLAMA_PULL_CONNECT_TIMEOUT_MS", settings.pull_connect_timeout,
                                 std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    // This one is in seconds, unlike the others; the upper bound of 86,400 is one day.
    settings.pull_stall_limit = core::settings::duration("DOZEZAVIV_OLLAMA_PULL_STALL_S", settings.pull_stall_limit,
                                                         std::chrono::seconds(1), std::chrono::seconds(86'400));
    return settings;
}

// Must keep `endpoint`, `selected_model` and `auto_start` with these types, because
// ollama_base_url rejects settings without them. `ip` and `port` repeat what kDefaultOllamaBase
// says, so the three change together.
std::string default_ollama_config() {
    core::Json config = core::Json::object();
    config["endpoint"] = kDefaultOllamaBase;
    config["selected_model"] = "";
    config["auto_start"] = true;
    config["models_path"] = nullptr;
    config["ip"] = "localhost";
    config["port"] = 11434;
    return config.dump();
}

// Looks in the database, then in the legacy file, then falls back to the default. The default is
// not stored, so the same search runs again until something is saved.
core::Result<std::string> get_ollama_config(platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data directory");
    const std::string owner = local_servers::settings_owner_key(app);
    auto stored = db::read_setting(*data_dir, db::SettingGroup::LocalModelServer, owner);
    if (!stored) return std::unexpected("Failed to read Ollama config from database: " + stored.error());
    // The outer test was for a failed read; this one is for a missing entry. A stored text is
    // answered unchecked, even if it is empty.
    if (*stored) return **stored;

    const fs::path legacy = *data_dir / "user" / "config" / "ollama.json";
    std::error_code ec;
    // With the error_code overload a failed check does not throw; it counts as no legacy file and
    // leads to the default.
    if (fs::exists(legacy, ec)) {
        auto text = core::read_whole_file(legacy);
        if (!text) return std::unexpected("Failed to read legacy Ollama config: " + text.error());
        // A blank legacy file is treated like a missing one, so it is not copied into the
        // database.
        if (!core::trim_white_space(*text).empty()) {
            // Stored before it is answered; from the next call on, the database entry is found
            // first and the file is no longer read.
            auto saved = db::write_setting(*data_dir, db::SettingGroup::LocalModelServer, owner, *text);
            if (!saved) return std::unexpected("Failed to migrate legacy Ollama config: " + saved.error());
            return *text;
        }
    }
    return default_ollama_config();
}

// Any text is accepted. One that does not read as settings is kept too, and ollama_base_url then
// uses the default address.
core::Result<void> save_ollama_config(std::string config, platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data directory");
    auto saved = db::write_setting(*data_dir, db::SettingGroup::LocalModelServer,
                                   local_servers::settings_owner_key(app), config);
    if (!saved) return std::unexpected("Failed to save Ollama config to database: " + saved.error());
    return {};
}

core::Result<bool> get_ollama_processed_state(platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to resolve user data dir");
    auto text = core::read_whole_file(*data_dir / "user" / "resources" / "ollama_state.txt");
    // A file that is missing or cannot be read means false, not an error. Only surrounding white
    // space is ignored, so the marker followed by a line feed matches.
    return text && core::trim_white_space(*text) == "ollama_processed";
}

// Reads the settings on each call, so a newly saved endpoint applies to the next request. Through
// get_ollama_config it may also copy the legacy file into the database.
std::string ollama_base_url(const platform::AppHandle& app) {
    auto text = get_ollama_config(app);
    if (!text) return std::string(kDefaultOllamaBase);
    auto config = core::parse_json(*text);
    if (!config || !config->is_object()) return std::string(kDefaultOllamaBase);
    const auto endpoint = config->find("endpoint");
    const auto model = config->find("selected_model");
    const auto auto_start = config->find("auto_start");
    // All three members must be there with the right type. A text holding nothing but a valid
    // `endpoint` still gives the default address.
    if (endpoint == config->end() || !endpoint->is_string() || model == config->end() || !model->is_string() ||
        auto_start == config->end() || !auto_start->is_boolean()) {
        return std::string(kDefaultOllamaBase);
    }
    return endpoint->get<std::string>();
}

}  // namespace handlers::ollama
