// Text detection on a local picture with the LinkNet model over the ONNX layer: where text lies,
// as a report of text regions (bands of rows holding text) and their runs of text pixels. No
// characters are recognised.
//
// The model file `user/resources/linknet_text_extraction.onnx` is downloaded from the model hub
// on first use (to a temporary name, then renamed) and never refreshed. The picture is resampled
// to 1024 x 1024 (Lanczos3), made grey in float32 and run; a pixel whose probability is above
// 0.5 is text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::vision {

inline constexpr int kDetectionSide = 1024;

struct VisionModelSettings {
    // DOZEZAVIV_MODEL_HUB_URL (the hub's address), DOZEZAVIV_MODEL_HUB_CONNECT_TIMEOUT_MS and
    // DOZEZAVIV_MODEL_HUB_STALL_S: where the models come from, and when a download gives up.
    std::string hub_url;
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds stall_limit{60};
    // DOZEZAVIV_VISION_MODEL_MAX_BYTES: the largest model body accepted.
    std::uint64_t max_model_bytes = 512ULL * 1024 * 1024;
    // A bound on the whole request, body included (none unless a caller sets one).
    std::optional<std::chrono::milliseconds> total_timeout{};

    static VisionModelSettings from_environment();
};

// The report for a probability map of at least 1024 x 1024 values in row-major order:
// "No text detected in image", or "Text Region <n>:" blocks of "Line at y=<y>: x=<first>-<last>
// (<last - first> pixels wide)" lines, blocks separated by an empty line pair.
std::string text_report(std::span<const float> map);

// When `reference` is an address of our scheme for a local file ("dozezaviv://localhost/" and
// the percent-encoded path): the decoded path, or "Failed to decode path: <why>" when its bytes
// are not UTF-8. Nothing for any other reference.
std::optional<core::Result<std::string>> decode_asset_address(std::string_view reference);

// The report for the picture at `reference` (a path or an asset address). Errors: "Failed to
// decode path: ", "File not found at path: <path>", "Failed to resolve app data directory",
// "Failed to download model: <why>", "Failed to download compatible model", "Failed to read model
// data: <why>", "Failed to create model directory: <why>", "Failed to write model file: <why>",
// "Failed to initialize text detection model: Failed to load model: <why>", "Failed to open
// image: <why>", "Failed to run inference: <why>", "Failed to get output: <why>".
core::Result<std::string> extract_image_text(std::string_view reference, const platform::AppHandle& app);

}  // namespace handlers::vision
