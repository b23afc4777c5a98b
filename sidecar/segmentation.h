// The image work of the background-removal program: the picture becomes the model's input tensor,
// the model runs once, its first output becomes the alpha channel, and the result is fitted back
// inside the model's size without growing; plus the rectangle that holds the foreground.
//
// Model rules, checked on every processing: the first input has four fixed dimensions [N, C, H, W]
// with C at most 4; the first output is 32-bit float with four dimensions [n, c, y, x], every y
// below H and every x below W.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"
#include "sidecar/image_io.h"
#include "sidecar/onnx.h"

namespace sidecar {

struct Bounds {
    std::uint32_t min_x = 0;
    std::uint32_t min_y = 0;
    std::uint32_t max_x = 0;
    std::uint32_t max_y = 0;
    bool operator==(const Bounds&) const = default;
};

// A mask value as an alpha byte: v × 255, saturated, truncated toward zero, NaN as 0.
std::uint8_t alpha_of(float value);

// The size a w × h picture is fitted to for a model of W × H (never larger than the input).
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
Size fitted_size(std::uint32_t width, std::uint32_t height, std::int64_t model_width, std::int64_t model_height);

// Removes the background of a decoded picture; writes nothing. Errors: the model rules
// ("Model input must have four fixed dimensions ...", "Model input has <c> channels; at most 4 are
// fed", "Model output must be 32-bit float", "Model output must have four dimensions",
// "Model output element at (<x>, <y>) is outside <W> x <H>"), the runtime's message.
core::Result<RgbaImage> process_dynamic_image(const inference::Session& session, const DecodedImage& image);

// Decodes `input` by its extension, removes its background, writes the result to `output` in the
// format its extension names and gives it.
core::Result<RgbaImage> process_image(const inference::Session& session, const std::filesystem::path& input,
                                      const std::filesystem::path& output);

// The inclusive bounds of the pixels whose alpha exceeds `threshold`. None: the line
// "found NONE (4294967295, 4294967295, 0, 0)" is written to standard output.
std::optional<Bounds> find_alpha_bounds(const RgbaImage& image, std::uint8_t threshold);

// The crop of the bounds, max − min + 1 wide and high, clamped to the image.
struct CropBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
CropBox crop_box(const RgbaImage& image, const Bounds& bounds);

}  // namespace sidecar
