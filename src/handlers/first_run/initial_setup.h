// The first-run setup: the asset archive, medium.onnx, the 3D, podcasts and tutorials folders and
// the model files that ship in the resources, copied into the user resources folder; the
// store's system row marked; the outcome in `setup_state.txt` as the setup flags JSON.
//
// Runs under one process-wide lock, so two runs (start-up and a download) take turns. A folder
// whose `setup_state.txt` holds the setup flags JSON (or anything but the plain marker) is done;
// the plain "assets_processed" marker of a run that failed after unpacking skips the unpacking
// and runs the later steps again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::first_run {

// {"assets_processed": true, "medium_onnx": <b>, "fm_folder": <b>, "tutorials": <b>}
std::string setup_flags_json(bool medium_onnx, bool fm_folder, bool tutorials);

// "Setup already completed" or "Setup completed". Errors: "Failed to create directory", "Failed to
// create model directory", "Failed to resolve app data dir", "Failed to update system state",
// "Failed to create setup state file".
// `resource_base` replaces the shell's resource folder (else the executable's folder) when given.
core::Result<std::string> run_initial_setup(const platform::AppHandle& app, const std::filesystem::path& resources,
                                            const std::optional<std::filesystem::path>& resource_base = std::nullopt);

}  // namespace handlers::first_run
