// Pictures of the background-removal program: decoding files by their extension and bytes by their
// first bytes (JPEG or PNG), 8-bit RGBA pixels, resizing with the triangle filter, and PNG output.
// Decoding refuses a picture whose decoded pixels would need more than 512 MiB, judged from its
// header before any pixel is decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace sidecar {

inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

// Pixels as four bytes each (red, green, blue, alpha), rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t(y) * width + x) * 4; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t(y) * width + x) * 4;
    }
};

// A decoded picture in whatever pixel format its file held (grey, 16-bit, with or without alpha).
class DecodedImage {
public:
    struct Handle;
    explicit DecodedImage(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    const Handle& handle() const { return *handle_; }
    std::uint32_t width() const;
    std::uint32_t height() const;
    int bands() const;
    int bits_per_band() const;

private:
    std::shared_ptr<Handle> handle_;
};

// Starts the image library once per process; its warnings go to the program's log, never to
// standard error.
void start_image_library();

// Decodes the file in the format its extension names (PNG, JPEG, GIF, WebP, BMP, ICO, TIFF, TGA,
// PNM, DDS, Radiance HDR, OpenEXR, farbfeld, QOI; any letter case). Errors: "Failed to open <path>:
// <reason>", "Unsupported image format: <path>", "Failed to decode <path>: <reason>", "Image too
// large to decode: <w> x <h>".
core::Result<DecodedImage> decode_file(const std::filesystem::path& path);
// Decodes bytes as JPEG when they begin with FF D8 FF, otherwise as PNG. Errors as decode_file's.
core::Result<DecodedImage> decode_jpeg_or_png(std::string_view bytes);
// A decoded picture from raw pixels (for tests and hand-made inputs): `bits` 8 or 16 per band.
core::Result<DecodedImage> image_from_pixels(std::uint32_t width, std::uint32_t height, int bands, int bits,
                                             const void* data, std::size_t size);

// The picture as 8-bit RGBA: grey becomes three equal bands, 16-bit values their top bytes, a
// missing alpha is opaque.
core::Result<RgbaImage> to_rgba(const DecodedImage& image);
// Resized to exactly width × height with the triangle filter, regardless of aspect ratio.
core::Result<RgbaImage> resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);
// The pixels of the rectangle, copied into an image of its size.
RgbaImage copy_rect(const RgbaImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                    std::uint32_t height);

// PNG bytes. Error for an image with a zero side: "Cannot encode an image of <w> x <h> pixels".
core::Result<std::string> encode_png(const RgbaImage& image);
// Written to `path` in the format its extension names, creating or replacing the file.
core::Result<void> save_image(const RgbaImage& image, const std::filesystem::path& path);

}  // namespace sidecar
