// Local photo-to-3D: the hardware check and installer of the private Python environment under
// <app data>/3d/local, the generation that runs the runner script on one picture, and its cancel.
//
// Layout of the local folder: uv/uv (the environment manager), python and cache (its
// installations and package cache), venv (the private environment), engine/engine.py and
// engine/requirements.txt (runner_files.h), engine/model (the model code, holding hy3dgen),
// weights (weights and download caches) with the ready marker weights/.ready ("ok"), work (one
// generation's in.png and out.glb). Generated models go to <app data>/3d/generated/<id>-local.glb.
//
// Install and generation share one process-wide busy guard: a second one meanwhile answers
// "Local 3D is busy". Both report "cad-local-progress" {message, percent} to every window.
//
// Commands:
//   cad_local_status (); {installed, supported, reason, download_mb: 5600, busy}. Error: "No app
//     data folder".
//   cad_local_install (); null. Errors: "Local 3D is busy", "No app data folder", the hardware
//     reason, "Download failed: …", "Create file failed: …", "Write failed: …", "Only https
//     addresses are allowed: <setting>", "Checksum mismatch: <setting>", "Bad archive: …",
//     "uv was not in the archive", "Unpack failed: …", "Python install failed:\n…", "Package
//     install failed:\n…", "… could not start: …", "Model download failed[:\n…]", "Cancelled",
//     system texts, "Install task failed: …".
//   cad_local_generate (imageDataUri); the saved GLB's path. Errors: "Local 3D is busy", "No app
//     data folder", "Local photo-to-3D is not installed yet", "Bad picture: …", the runner's texts
//     (run_with_progress), the graphics-memory text after two stalls, "The model produced no
//     mesh", system texts, "3D task failed: …".
//   cad_local_cancel (); null: kills the running runner, if any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/process.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::cad_local {

struct Local3dSettings {
    // DOZEZAVIV_UV_ARCHIVE_URL: the uv release archive (a .tar.gz, or a .zip when the address ends so).
    std::string uv_archive_url;
    // DOZEZAVIV_UV_ARCHIVE_SHA256: when set, the archive's SHA-256 (hex) checked before unpacking.
    std::string uv_archive_sha256;
    // DOZEZAVIV_MODEL_CODE_ARCHIVE_URL: the zip of the model code at its fixed commit.
    std::string model_code_archive_url;
    // DOZEZAVIV_MODEL_CODE_ARCHIVE_SHA256: as for uv.
    std::string model_code_archive_sha256;
    // DOZEZAVIV_LOCAL_3D_MEMORY_BYTES: the memory the hardware check counts; 0 reads the machine's.
    std::uint64_t memory_bytes = 0;

    static Local3dSettings from_environment();
};

struct HardwareVerdict {
    bool supported = false;
    std::optional<std::string> reason;
};

// Memory below 16 GiB (a reading of 0 passes) is refused; otherwise `nvidia-smi -L` must run and
// exit 0.
HardwareVerdict check_local_3d_hardware(std::uint64_t memory_bytes);

// <app data>/3d/local; "No app data folder" when the data folder cannot be resolved.
core::Result<std::filesystem::path> local_3d_dir(const platform::AppHandle& app);

// Sends "cad-local-progress" to every window; a failure to send is ignored.
void emit_local_3d_progress(const platform::AppHandle& app, std::uint32_t percent, const std::string& message);

// GET `url` into `destination` (600 s, redirects followed, through "<destination>.part").
core::Result<void> download_to_file(const std::string& url, const std::filesystem::path& destination);

// Runs `command` to its end with empty input; on a non-zero status: label + " failed:\n" + the
// last 12 lines of its standard error.
core::Result<void> run_checked(const core::ProcessSpec& command, const std::string& label);

// The environment manager uv of `local_dir` with its installations and cache kept inside it.
core::ProcessSpec uv_command(const std::filesystem::path& local_dir);

core::Result<core::Json> cad_local_status(platform::AppHandle app);
core::Result<void> cad_local_install(platform::AppHandle app);
core::Result<std::string> cad_local_generate(std::string imageDataUri, platform::AppHandle app);
void cad_local_cancel();

}  // namespace handlers::cad_local
