// The Ollama settings: the account's settings text in `app.db` (kept exactly as the page saved it,
// with the one-time copy of an older install's user/config/ollama.json), the base URL every
// Ollama request goes to, the first-run marker, and this build's own Ollama settings.
//
// Commands:
//   get_ollama_config (); the stored text, the migrated legacy text, or the default
//     {"endpoint":"http://localhost:11434","selected_model":"","auto_start":true,"models_path":null,
//     "ip":"localhost","port":11434}. Errors: "Failed to get app data directory", "Failed to read
//     Ollama config from database: <why>", "Failed to read legacy Ollama config: <why>", "Failed
//     to migrate legacy Ollama config: <why>".
//   save_ollama_config (config); null, the text stored unparsed. Errors: "Failed to get app data
//     directory", "Failed to save Ollama config to database: <why>".
//   get_ollama_processed_state (); true when user/resources/ollama_state.txt holds, trimmed,
//     "ollama_processed". Errors: "Failed to resolve user data dir".
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::ollama {

struct OllamaSettings {
    // DOZEZAVIV_OLLAMA_LIBRARY_URL: the public model library whose "/api/tags" lists pullable models.
    std::string library_url = "https://ollama.com";
    // DOZEZAVIV_OLLAMA_LIBRARY_TIMEOUT_MS: the whole library request.
    std::chrono::milliseconds library_timeout{10'000};
    // DOZEZAVIV_OLLAMA_SERVE_WAIT_MS: the pause after starting `ollama serve`.
    std::chrono::milliseconds serve_wait{2'000};
    // DOZEZAVIV_OLLAMA_PULL_CONNECT_TIMEOUT_MS, DOZEZAVIV_OLLAMA_PULL_STALL_S: a pull gives up on a
    // server it cannot reach, or one that sends nothing for this long.
    std::chrono::milliseconds pull_connect_timeout{30'000};
    std::chrono::seconds pull_stall_limit{600};

    static OllamaSettings from_environment();
};

inline constexpr std::string_view kDefaultOllamaBase = "http://localhost:11434";

// The default settings text, compact JSON with the keys in their documented order.
std::string default_ollama_config();

core::Result<std::string> get_ollama_config(platform::AppHandle app);
core::Result<void> save_ollama_config(std::string config, platform::AppHandle app);
core::Result<bool> get_ollama_processed_state(platform::AppHandle app);

// The `endpoint` of the stored settings, exactly as stored; "http://localhost:11434" when they
// cannot be read or do not read as settings (endpoint, selected_model and auto_start present).
std::string ollama_base_url(const platform::AppHandle& app);

}  // namespace handlers::ollama
