// The local servers' settings: the stored settings texts of the two servers in `app.db` (kept as
// the page saved them, never parsed here) and this build's own settings of probing and downloads.
//
// Commands: get_llama_config / get_sd_config (); the stored text, or the default as compact JSON.
//   Errors: "Failed to get app data directory", "Failed to read llama config: <why>" ("sd").
// save_llama_config / save_sd_config (config); null. Errors: "Failed to save llama config: <why>".
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::local_servers {

struct LocalServerSettings {
    // DOZEZAVIV_LOCAL_SERVER_PROBE_INTERVAL_MS: the pause between two readiness probes.
    std::chrono::milliseconds probe_interval{500};
    // DOZEZAVIV_LLAMA_SERVER_PROBES, DOZEZAVIV_SD_SERVER_PROBES, DOZEZAVIV_SD_SERVER_CPU_PROBES.
    unsigned llama_probes = 120;
    unsigned sd_probes = 120;
    unsigned sd_cpu_probes = 900;
    // DOZEZAVIV_MODEL_DOWNLOAD_CONNECT_TIMEOUT_MS, DOZEZAVIV_MODEL_DOWNLOAD_STALL_S: a download
    // gives up on a peer it cannot reach, or one that sends nothing for this long.
    std::chrono::milliseconds download_connect_timeout{30'000};
    std::chrono::seconds download_stall_limit{60};

    static LocalServerSettings from_environment();
};

// The default settings texts.
std::string default_llama_config();
std::string default_sd_config();

core::Result<std::string> get_llama_config(platform::AppHandle app);
core::Result<void> save_llama_config(std::string config, platform::AppHandle app);
core::Result<std::string> get_sd_config(platform::AppHandle app);
core::Result<void> save_sd_config(std::string config, platform::AppHandle app);

}  // namespace handlers::local_servers
