// Repository downloads from the model-hosting site into user/resources/model/<modelName>, with
// progress events under the caller's event name and a cancel.
//
// A download fills a folder of its own beside the model folder and moves it into place only when
// every file has arrived, so a failed or cancelled download (also a re-download) leaves any
// earlier copy of the model as it was. Requests carry "Authorization: Bearer <token>" (also with
// an empty token), follow redirects (a hop to another site drops it) and have the connect and
// stall limits of HubSettings.
//
// Commands:
//   download_hf_model (modelName, repoId, token, downloadId); null. Events under E =
//     sanitize_event_name(downloadId): {"Downloading":{"progress":0.0}} first; Payload "model_download"
//     "DOWNLOADING" "Downloading <path> (<i>/<n>) - <p>%" (at 0.5 points or 0.5 s); E + "_progress"
//     with i / n * 100 after each file; "Download completed" "COMPLETED"; "Download cancelled"
//     "CANCELLED" when a cancel is seen between files. Files kept: top-level listing entries whose
//     lower-cased path ends with .safetensors, .json, .model or .bin, relative and without "..".
//     Errors: "Invalid model name", "Failed to get app data dir", "Failed to get repository
//     files: <cause | status>", "Failed to parse repository files: <cause>", "No files found in
//     repository", "Failed to create directory: <cause>", "Failed to download: <cause | status>",
//     "Failed to download chunk: <cause>", "Failed to write chunk: <cause>", "Download cancelled
//     by user", "Failed to move the model into place: <cause>".
//   cancel_hf_download (modelName, downloadId); null. Raises the model's cancel flag (running
//     downloads stop at their next piece, even while the site is silent); when no download of
//     that name runs, deletes the model folder. Errors: "Invalid model name", "Failed to get app
//     data dir", "Failed to delete model directory: <cause>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::model_hub {

// The listing entries a repository download keeps, in listing order.
std::vector<std::string> kept_repository_files(const std::vector<std::string>& paths);

// True for a single plain folder name: not empty, ".", "..", and without "/" or "\".
bool is_plain_folder_name(std::string_view name);

core::Result<void> download_hf_model(std::string modelName, std::string repoId, std::string token,
                                     std::string downloadId, platform::AppHandle app);
core::Result<void> cancel_hf_download(std::string modelName, std::string downloadId, platform::AppHandle app);

}  // namespace handlers::model_hub
