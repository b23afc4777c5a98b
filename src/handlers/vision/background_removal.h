// Background removal through the sidecar program `vadovedad` with the U2Net segmentation model:
// the picture's path is settled, the sidecar writes a PNG with a transparent background, the
// result is brought back to the input's size (the mask composited onto the input when the sizes
// differ), stored as user/images/rm_bg_<uuid>.png and recorded in the images table.
//
// The segmentation model `user/resources/medium.onnx` is downloaded once, from two mirrors in
// turn (settings), under one process-wide lock. A sidecar that exits 0 without writing its output
// fails ("no output file").
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::vision {

struct SegmentationSettings {
    // DOZEZAVIV_SEGMENTATION_MIRROR_2: the second mirror's full address (the first is the model
    // hub's dozezaviv/Annotators u2net.onnx).
    std::string second_mirror = "https://github.com/danielgatis/rembg/releases/download/v0.0.0/u2net.onnx";
    // DOZEZAVIV_SEGMENTATION_TIMEOUT_S: the bound on each mirror's whole request.
    std::chrono::seconds timeout{600};

    static SegmentationSettings from_environment();
};

// The picture a request names: an address of our scheme decoded ("Decoded path: "), an absolute
// path as it is, a relative one below the data directory (and refused outside it). Errors:
// "Failed to decode path: ", resolve_command_path's refusals, "Image file not found at path: ".
// Without `decode_assets` an address is taken as a relative path like any other.
core::Result<std::filesystem::path> resolve_image_path(const std::filesystem::path& data_dir,
                                                       std::string_view image_url, bool decode_assets = true);

// The sidecar's file candidates for `name`, in search order: the resources folder, the running
// executable's folder and the development folder's `binaries` (DOZEZAVIV_SIDECAR_DEV_DIR), each
// with "<name>-<target triple>" before "<name>".
std::vector<std::filesystem::path> sidecar_candidates(const platform::AppHandle& app, std::string_view name);
// The first candidate that exists, else "Sidecar binary <name> not found. Searched: ["...", ...]".
core::Result<std::filesystem::path> find_sidecar_binary(const platform::AppHandle& app, std::string_view name);

core::Result<std::string> ensure_segmentation_model(const std::string& event, const platform::AppHandle& app);

core::Result<std::string> remove_image_background(const std::string& image_url, const std::string& event,
                                                  const platform::AppHandle& app);

}  // namespace handlers::vision
