// The image work of the image tree and of imports, over libvips (the project's one image library):
// checking that a picture decodes, scaling an import down and storing it as JPEG, turning an AVIF
// still picture into PNG, and storing any still picture as PNG in its own layout. Everything is encoded in memory; callers write the bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::image_tree {

// The longer side an imported picture is scaled down to.
inline constexpr int kImportMaxSide = 2048;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The size an import of a `source` picture gets: a box of 2048 on the longer side (sides computed
// in single precision and cut toward zero) that the picture is fitted into keeping its aspect
// ratio; the picture's own size when it is within 2048 already.
Size import_size(Size source);

// Decodes the picture (the first frame of an animation) to see that it can be read. Fails with the
// decoder's message.
core::Result<void> check_decodes(const std::filesystem::path& file);

// The picture at `file` scaled as import_size says with the three-lobe Lanczos filter, grey turned
// into colour, any alpha channel dropped, as JPEG data of quality 85. Fails with
// "Failed to open image: <cause>" or "Failed to encode image: <cause>".
core::Result<std::string> import_as_jpeg(const std::filesystem::path& file);

// An 8-bit RGB or RGBA AVIF still picture as PNG data (RGB gains full opacity). Fails with
// "Failed to create AVIF decoder: <cause>" (also for an animation), "Failed to decode AVIF image:
// <cause>", "Unsupported image format" (more than 8 bits, or grey) or "Failed to save PNG: <cause>".
core::Result<std::string> avif_to_png(std::string_view avif_bytes);

// Width and height of encoded picture data. Fails with the decoder's message.
core::Result<Size> picture_size(std::string_view bytes);
// Number of bands (channels) of encoded picture data.
core::Result<int> picture_bands(std::string_view bytes);

// Picture data of PNG, JPEG, GIF, WebP, BMP, ICO, TIFF, PNM, DDS, Radiance HDR or OpenEXR (told by
// its first bytes; the first frame of an animation) decoded in full and encoded as PNG data that
// keeps its layout: grey, grey with alpha, RGB or RGBA, 8 or 16 bits per sample (CMYK becomes
// RGB). Fails with "Failed to load image from memory: <cause>" (another format, damaged data, more
// than 16384 x 16384 pixels) or "Failed to save image: <cause>" (samples PNG cannot hold: the
// floating-point ones of Radiance HDR and OpenEXR, and signed or 32-bit ones).
core::Result<std::string> picture_to_png(std::string_view bytes);

}  // namespace handlers::image_tree
