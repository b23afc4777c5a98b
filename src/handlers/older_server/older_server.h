// The older local language-model server `zuraze-vir-izevir` (one model, an OpenAI-style interface
// on port 1234): starting it for a model and waiting for its ready line, starting it from a local
// generation request with progress payloads, and one chat completion against it.
//
// Commands:
//   start_llama3_2_1B (modelPath); "Server already running with correct model" when the running
//     server's first model id, normalised (backslashes to "/", lower case), contains the normalised
//     path; else "Server started successfully" once the server printed its ready line. A server
//     for another model is stopped first (kill_server's stop on the port). Errors: "Failed to free
//     port <port> after killing server", "Failed to get app data directory", "Model not found at
//     <path>", "Failed to create server command: <why>", "Failed to spawn server: <why>", "Server
//     error: <line | why>", "Server terminated with status: <status>", "Server failed to start within
//     timeout period". The child stays in a process-wide slot; one replaced there keeps running.
//   generate_text_local (prompt, localPath, isGpu, id, stopParam, maxTokens, pdfPaths?); the start
//     status text. Payloads "generate_text_local" under `id`: STARTING, then (isGpu, first start
//     failed) FALLBACK_CPU and one more start, then ERROR or GENERATING_TEXT and FINISHED_TEXT.
//     The server is started detached (reaped, left running). Errors: "Failed to create
//     `zuraze-vir-izevir` binary command: <why>", "Failed to spawn process: <why>".
//   llama_completion (systemPrompt?, imageUrl?, prompt, id, modelName, options?); the reply text.
//     Errors: "Failed to read image: <why>", "Server is not running or not responding. Please
//     select a model first.", "Request failed: <why>", "Server returned error status: <code>
//     <reason>", "Failed to parse response: <why>", "No content in response".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::older_server {

inline constexpr std::string_view kProgram = "zuraze-vir-izevir";

struct OlderServerSettings {
    // DOZEZAVIV_OLDER_SERVER_PORT
    uint16_t port = 1234;
    // DOZEZAVIV_OLDER_SERVER_DIR: the folder holding the program; the executable's folder when unset.
    std::filesystem::path folder;
    // DOZEZAVIV_OLDER_SERVER_READY_TIMEOUT_MS, DOZEZAVIV_OLDER_SERVER_FREE_WAIT_MS: the wait for the
    // ready line, and for the port after stopping a server that serves another model.
    std::chrono::milliseconds ready_timeout{30'000};
    std::chrono::milliseconds free_wait{3'000};

    static OlderServerSettings from_environment();
};

// Backslashes become "/", then ASCII lower case.
std::string normalize_model_id(std::string_view id);
// The architecture ("-a") and mode for a model path, by the first matching rule.
std::pair<std::string, std::string> architecture_and_mode(std::string_view model_path);

core::Result<std::string> start_llama3_2_1B(std::string modelPath, platform::AppHandle app);

core::Result<std::string> generate_text_local(std::string prompt, std::string localPath, bool isGpu, std::string id,
                                              std::string stopParam, int32_t maxTokens,
                                              std::optional<std::vector<std::string>> pdfPaths,
                                              platform::AppHandle app);

struct ChatOptions {
    std::optional<int32_t> max_tokens{};
    std::optional<float> presence_penalty{};
    std::optional<float> top_p{};
    std::optional<float> temperature{};

    static core::Result<ChatOptions> from_json(const core::Json& json);
};

// The request body llama_completion posts (messages, max_tokens, temperature, top_p,
// presence_penalty), or the image's read failure.
core::Result<core::Json> completion_body(const std::optional<std::string>& system_prompt,
                                         const std::optional<std::string>& image_url, const std::string& prompt,
                                         const std::string& model_name, const std::optional<ChatOptions>& options);

core::Result<std::string> llama_completion(std::optional<std::string> systemPrompt, std::optional<std::string> imageUrl,
                                           std::string prompt, std::string id, std::string modelName,
                                           std::optional<ChatOptions> options);

}  // namespace handlers::older_server
