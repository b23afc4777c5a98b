// What the background-removal program's tests share: the test models, pictures drawn in memory.
#pragma once

#include <filesystem>
#include <string>

#include "sidecar/image_io.h"

namespace sidecar_test {

inline std::filesystem::path model(const std::string& name) {
    return std::filesystem::path(DOZEZAVIV_SIDECAR_MODELS_DIR) / (name + ".onnx");
}

// A width × height opaque black picture whose red is 255 in the rectangle [x0, x1] × [y0, y1]
// (inclusive); the echo models turn that red into the mask 255 / 256 (alpha 254).
inline sidecar::RgbaImage picture(std::uint32_t width, std::uint32_t height, std::uint32_t x0, std::uint32_t y0,
                                  std::uint32_t x1, std::uint32_t y1) {
    sidecar::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.at(x, y);
            pixel[0] = (x >= x0 && x <= x1 && y >= y0 && y <= y1) ? 255 : 0;
            pixel[3] = 255;
        }
    }
    return image;
}

}  // namespace sidecar_test
