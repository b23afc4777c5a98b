// The models of the user's Ollama server and the server itself: the installed list, the public
// library's list, pulls with progress and cancel, deletes, and starting and stopping `ollama`.
//
// Commands (all asynchronous):
//   list_ollama_models (); [OllamaModel {name, size, digest, modified_at, details}]. Errors:
//     "Failed to connect to Ollama: <why>", "Ollama server not running or accessible", "Failed to
//     parse response: <why>", "Invalid response format - no models array found", "Missing model name".
//   get_available_ollama_models (); the library's models {name, description, size, tags,
//     modified_at, digest}, newest first; the 11 built-in entries when the library cannot be
//     reached or answers outside 2xx. Errors: the parse failure's text.
//   pull_ollama_model (modelName); "Download started" once the server accepted the pull. The pull
//     is entered in the pull registry with its cancel token: a second pull of a running model is
//     refused. Errors: "Model is already being downloaded", "Failed to start model pull: <why>",
//     "Failed to start model download". Events: "ollama_pull_progress" {model, progress {status,
//     digest, total, completed, percentage}} per line, "ollama_pull_complete" {model, success}
//     after a status holding "success", "ollama_pull_error" {model, error} when the body fails, a
//     line carries "error", or the body ends without "success".
//   cancel_ollama_download (modelName); "Download cancelled" once the pull has stopped; no event
//     follows. Errors: "No active download found for this model", "Failed to cancel download: <why>".
//   delete_ollama_model (modelName); "Model deleted successfully". Errors: "Failed to delete model:
//     <why>", "Failed to delete model".
//   start_ollama_server (); "Ollama server started" after the serve wait. Errors: "Failed to start
//     Ollama server: <why>".
//   stop_ollama_server (); "Ollama server stopped": SIGTERM to this user's processes named exactly
//     "ollama".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "handlers/ollama/ollama_chat.h"
#include "platform/shell.h"

namespace handlers::ollama {

// An installed model's size: "<n> B" below 1024, else one decimal and KB, MB, GB or TB.
std::string size_text(std::uint64_t bytes);
// A library entry's size label (decimal units, rounded) and tags, from its name and byte count.
std::string library_size_label(const std::string& name, std::uint64_t bytes);
std::vector<std::string> library_tags(const std::string& name);
// The 11 built-in library entries.
core::Json builtin_library_models();

// The installed models of the server at `base`.
core::Result<std::vector<core::Json>> list_local_ollama_models(const std::string& base);

// Turns the lines of a pull's reply into the pull events of one model.
class PullProgressReader {
public:
    PullProgressReader(std::string model, EmitEvent emit);
    // As ChatStreamRelay::on_lines: after a "success" status the piece's later lines are not read.
    bool on_lines(const std::vector<std::string>& lines);
    void on_end(const std::optional<std::string>& failure);

private:
    void fail(const std::string& error);

    std::string model_;
    EmitEvent emit_;
    std::uint64_t completed_ = 0;
    std::uint64_t total_ = 0;
    bool succeeded_ = false;
    bool ended_ = false;
};

core::Result<core::Json> list_ollama_models(platform::AppHandle app);
core::Result<core::Json> get_available_ollama_models();
core::Result<std::string> pull_ollama_model(std::string modelName, platform::AppHandle app);
core::Result<std::string> cancel_ollama_download(std::string modelName);
core::Result<std::string> delete_ollama_model(std::string modelName, platform::AppHandle app);
core::Result<std::string> start_ollama_server();
core::Result<std::string> stop_ollama_server();

}  // namespace handlers::ollama
