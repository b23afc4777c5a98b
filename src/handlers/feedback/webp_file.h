// Writing an RGBA picture as a lossless WebP file (one VP8L bitstream in a RIFF container).
#pragma once

#include <filesystem>

#include "core/result.h"
#include "handlers/feedback/screen_capture.h"

namespace handlers::feedback {

// Encodes `image` losslessly and writes it to `path` (created or truncated). Failures:
// "Failed to create WebP file: " when the file cannot be created, "Failed to encode WebP: " when
// encoding or writing fails; a failed encode or write removes the partial file.
core::Result<void> save_webp_image(const RgbaImage& image, const std::filesystem::path& path);

}  // namespace handlers::feedback
