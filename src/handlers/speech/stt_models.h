// Speech to text: the settings record in `app.db`, the models folder <data>/parakeet, the
// catalogue of downloadable models and their downloads, and the choice of the model a
// transcription uses.
//
// Commands (arguments; answer; errors):
//   get_stt_config (); the stored record text exactly as saved, or the default record
//     {"model_path":"","language":"en","vad_threshold":0.5,"silence_ms":800}. A blank record counts
//     as none. Errors: "Failed to get app data directory", "Failed to read stt config: <why>".
//   save_stt_config (config); null, the text stored unchecked. Errors: "Failed to get app data
//     directory", "Failed to save stt config: <why>".
//   get_parakeet_models_dir (); the folder, created. Errors: "Failed to get app data directory",
//     the system's text.
//   list_parakeet_models (); [{name, path, size}] of the folder's "*.gguf" files, in listing order.
//   delete_parakeet_model (filename); null (also when there is no such file). A plain name only:
//     "", ".", "..", and names holding "/" fail with "invalid model filename"; a link is removed
//     itself, a folder is never removed (the system's text).
//   get_parakeet_catalog (); the four catalogue entries {name, size, file, url, streaming,
//     recommended}.
//   download_parakeet_model (url, filename); the target path, the download going on in the
//     background. Errors: "invalid model filename" (not "*.gguf", or holding "/" or "\"), "model is
//     already downloading". Events "parakeet_download_progress" {filename, downloaded, total,
//     percentage, done, error, path}: one per 4,000,000 bytes, then the last one (done), which
//     carries 1 / 1 and the path, or the error: the client's text or "HTTP <code> <reason>".
//
// The records' owner is the system row's account key, or "current_user" without one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::speech {

// The default settings record as compact JSON text.
std::string default_stt_config();

core::Result<std::string> get_stt_config(platform::AppHandle app);
core::Result<void> save_stt_config(std::string config, platform::AppHandle app);

// <data>/parakeet, created with its parents.
core::Result<std::filesystem::path> parakeet_models_dir(const platform::AppHandle& app);
core::Result<std::string> get_parakeet_models_dir(platform::AppHandle app);
core::Result<core::Json> list_parakeet_models(platform::AppHandle app);
core::Result<void> delete_parakeet_model(std::string filename, platform::AppHandle app);
core::Json get_parakeet_catalog();
core::Result<std::string> download_parakeet_model(std::string url, std::string filename, platform::AppHandle app);

// The model file the stored record chooses: its trimmed model_path when that exists, else a file
// of the same name in the models folder; nothing when the record is missing or not a valid record.
std::optional<std::string> resolve_stt_model_path(const platform::AppHandle& app);

}  // namespace handlers::speech
