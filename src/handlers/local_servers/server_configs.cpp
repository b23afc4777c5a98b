/*
 * Loads and saves one settings text per local server, and builds the limits for probing and
 * downloads from the environment. The four commands are thin: each passes its setting group and a
 * label for error texts to read_config or save_config, which find the data folder and the owner
 * key and then call the database layer. A text that was not stored yet is replaced by a default
 * built here.
 */
#include "handlers/local_servers/server_configs.h"

#include "core/json.h"
#include "core/settings.h"
#include "db/settings_file.h"
#include "handlers/local_servers/server_process.h"

#include <nlohmann/json.hpp>

namespace handlers::local_servers {
namespace {

// Failure and absence are kept apart: a read error is returned, and only a missing value gives the
// fallback. A stored empty text counts as stored and comes back as it is. The fallback is not
// written to the database.
core::Result<std::string> read_config(const platform::AppHandle& app, db::SettingGroup group,
                                      std::string_view what, const std::string& fallback) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data directory");
    auto stored = db::read_setting(*data_dir, group, settings_owner_key(app));
    if (!stored) return std::unexpected(std::string("Failed to read ") + std::string(what) + " config: " + stored.error());
    // The first star opens the Result, the second the optional inside it.
    if (*stored) return **stored;
    return fallback;
}

// Group and owner key must be the same as in read_config, or saved settings would seem to be lost.
core::Result<void> save_config(const platform::AppHandle& app, db::SettingGroup group, std::string_view what,
                               const std::string& config) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data directory");
    auto saved = db::write_setting(*data_dir, group, settings_owner_key(app), config);
    if (!saved) return std::unexpected(std::string("Failed to save ") + std::string(what) + " config: " + saved.error());
    return {};
}

}  // namespace

// Each field starts at its default from the struct, which is passed on as the fallback next to the
// lowest and highest value. The lower limits are 1, not 0, so a start makes at least one probe.
LocalServerSettings LocalServerSettings::from_environment() {
    LocalServerSettings settings;
    settings.probe_interval = core::settings::duration("DOZEZAVIV_LOCAL_SERVER_PROBE_INTERVAL_MS",
                                                       settings.probe_interval, std::chrono::milliseconds(1),
                                                       std::chrono::milliseconds(60'000));
    settings.llama_probes = static_cast<unsigned>(
        core::settings::whole_number("DOZEZAVIV_LLAMA_SERVER_PROBES", settings.llama_probes, 1, 100'000));
    settings.sd_probes = static_cast<unsigned>(
        core::settings::whole_number("DOZEZAVIV_SD_SERVER_PROBES", settings.sd_probes, 1, 100'000));
    settings.sd_cpu_probes = static_cast<unsigned>(
        core::settings::whole_number("DOZEZAVIV_SD_SERVER_CPU_PROBES", settings.sd_cpu_probes, 1, 100'000));
    settings.download_connect_timeout = core::settings::duration(
        "DOZEZAVIV_MODEL_DOWNLOAD_CONNECT_TIMEOUT_MS", settings.download_connect_timeout,
        std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    settings.download_stall_limit = core::settings::duration("DOZEZAVIV_MODEL_DOWNLOAD_STALL_S",
                                                             settings.download_stall_limit, std::chrono::seconds(1),
                                                             std::chrono::seconds(3600));
    return settings;
}

// The port differs from the 8081 of the image server, so both can run side by side with their
// defaults.
std::string default_llama_config() {
    core::Json config = core::Json::object();
    config["model_path"] = "";
    config["host"] = "127.0.0.1";
    config["port"] = 8080;
    config["ctx_size"] = 8192;
    config["n_gpu_layers"] = -1;
    config["auto_start"] = false;
    config["backend"] = "auto";
    config["extra_args"] = core::Json::array();
    return config.dump();
}

// Fed back into a start, these values give "--steps 20" and "--cfg-scale 7", while the empty texts
// give no flag. "auto" is not "cpu", so the first try runs without a backend flag.
std::string default_sd_config() {
    core::Json config = core::Json::object();
    config["model_path"] = "";
    config["model_kind"] = "single";
    // The optional component paths are present but empty, so a reader finds each key.
    for (const char* key : {"vae_path", "clip_l_path", "clip_g_path", "t5xxl_path", "llm_path",
                            "uncond_diffusion_path"}) {
        config[key] = "";
    }
    config["host"] = "127.0.0.1";
    config["port"] = 8081;
    config["steps"] = 20;
    config["cfg_scale"] = 7.0;
    config["sampling_method"] = "";
    config["negative_prompt"] = "";
    config["threads"] = -1;
    config["diffusion_fa"] = false;
    config["offload_to_cpu"] = false;
    config["backend"] = "auto";
    config["extra_args"] = core::Json::array();
    return config.dump();
}

core::Result<std::string> get_llama_config(platform::AppHandle app) {
    return read_config(app, db::SettingGroup::LocalLlmServer, "llama", default_llama_config());
}

core::Result<void> save_llama_config(std::string config, platform::AppHandle app) {
    return save_config(app, db::SettingGroup::LocalLlmServer, "llama", config);
}

// The group keeps this text apart from the language model server's; the label "sd" only shows up
// in error texts.
core::Result<std::string> get_sd_config(platform::AppHandle app) {
    return read_config(app, db::SettingGroup::LocalImageServer, "sd", default_sd_config());
}

core::Result<void> save_sd_config(std::string config, platform::AppHandle app) {
    return save_config(app, db::SettingGroup::LocalImageServer, "sd", config);
}

}  // namespace handlers::local_servers
