// Text-to-speech model files: the models folder (<data>/tts-models, or the folder named in
// <data>/tts_models_dir.txt while it exists), the engine and voices folders inside it, loading the
// engine on demand, the catalogue of the one downloadable model and its download from the
// model-hosting site, and the GPU-runtime commands, which this platform does not offer.
//
// Commands (arguments; answer; errors):
//   get_tts_models_dir (); {path, default_path, is_custom, model_ready}. Errors: "Failed to get app
//     data directory", the system's text.
//   set_tts_models_dir (path?); the same object after the change; a missing or blank path returns
//     to the default. Errors: "Failed to get app data directory", "Models folder must be an
//     absolute path.", "Folder does not exist", the system's text. Unloads the engine and voices.
//   list_tts_voices (); the voice names, sorted ("tts" and "unicode_indexer" left out).
//   get_tts_catalog (); {name, base, core, voices}; base is the hub address setting +
//     "/dozezaviv/supertonic-3/resolve/main".
//   download_tts_model (base, core, voices); <data>/tts-models at once. Errors: the system's text,
//     "a TTS model download is already running". Events "tts_download_progress" {file, index,
//     total_files, downloaded, total, percentage, done, error}: one per item present and per body
//     piece, then one last (done): success, or the failure of a core item ("HTTP <code> <reason>",
//     the client's text, "download interrupted", the file's text, "invalid item: <item>"). A voice
//     item that fails is skipped (its partial file removed when the finished file cannot be put in
//     place). Requests have the hub's connect and stall limits.
//   tts_cuda_status (); {nvidia_present: false, installed, supported: false}.
//   download_tts_cuda_backend (tag?); fails "The CUDA backend is only available on Windows."
//   remove_tts_cuda_backend (); null, after removing <data>/tts-cuda-1.24.2 and stopping the server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::speech {

core::Result<std::filesystem::path> default_tts_models_dir(const platform::AppHandle& app);
core::Result<std::filesystem::path> resolve_tts_models_dir(const platform::AppHandle& app);
std::filesystem::path tts_engine_dir(const std::filesystem::path& models);
bool tts_model_ready(const std::filesystem::path& models);
std::filesystem::path resolve_tts_voices_dir(const std::filesystem::path& models);

// Loads the engine into the engine slot unless one is there. Errors: the models folder's,
// "Supertonic model not found in <folder>. ...", "failed to load TTS engine: <why>".
core::Result<void> ensure_tts_engine(const platform::AppHandle& app);

core::Result<core::Json> get_tts_models_dir(platform::AppHandle app);
core::Result<core::Json> set_tts_models_dir(std::optional<std::string> path, platform::AppHandle app);
core::Result<core::Json> list_tts_voices(platform::AppHandle app);
core::Json get_tts_catalog();
core::Result<std::string> download_tts_model(std::string base, std::vector<std::string> core,
                                             std::vector<std::string> voices, platform::AppHandle app);
core::Json tts_cuda_status(platform::AppHandle app);
core::Result<void> download_tts_cuda_backend(std::optional<std::string> tag);
core::Result<void> remove_tts_cuda_backend(platform::AppHandle app);

}  // namespace handlers::speech
