// Received pictures made safe to store: which picture formats are decoded at all (raster formats
// told by their signature; never a PDF, SVG or PostScript loader), a pixel cap checked from the
// header before anything is decoded, and the bounded JPEG every received photo is stored as.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::folder {

inline constexpr std::string_view kImageMaxPixelsVariable = "DOZEZAVIV_IMAGE_MAX_PIXELS";

// The most pixels (width x height) a received picture may have; read at each use.
struct ImageLimits {
    std::uint64_t max_pixels = 120'000'000;
    static ImageLimits from_environment();
};

// True when the bytes begin with "%PDF", else when the lower-cased name ends in ".pdf".
bool is_pdf_upload(std::string_view bytes, std::string_view file_name);

// The raster format the signature tells (JPEG, PNG, GIF, WebP, BMP, TIFF, PNM, ICO, Radiance HDR,
// OpenEXR, DDS or AVIF), or the empty view for anything else.
std::string_view raster_format(std::string_view bytes);

// The check run before a picture is decoded: a raster format ("unsupported image format"
// otherwise), a readable header, and at most `limits.max_pixels` pixels ("too large").
core::Result<void> check_raster(std::string_view bytes, const ImageLimits& limits);

// The longest side a received photo keeps.
inline constexpr int kReceivedMaxSide = 3000;

// The picture decoded (after check_raster), fitted into a box of 3000 on its longer side (the
// box's short side computed in single precision and cut toward zero; Lanczos3), alpha dropped,
// as JPEG of quality 90. Fails with "Failed to load image: <cause>" or "Failed to encode as JPEG:
// <cause>".
core::Result<std::string> image_bytes_to_jpeg(std::string_view bytes);

}  // namespace handlers::folder
