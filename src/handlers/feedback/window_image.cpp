// The display a window lies on and the crop of its picture to the window (see screen_capture.h).
#include <algorithm>
#include <cstring>

#include "handlers/feedback/screen_capture.h"

namespace handlers::feedback {

const DisplayBounds& display_for(const std::vector<DisplayBounds>& displays, const WindowRect& window) {
    const int64_t wx = window.x;
    const int64_t wy = window.y;
    const int64_t ww = window.width;
    const int64_t wh = window.height;
    for (const DisplayBounds& d : displays) {
        const int64_t dx = d.x;
        const int64_t dy = d.y;
        if (dy < wy + wh && dx < wx + ww && wx < dx + d.width && wy < dy + d.height) return d;
    }
    return displays.front();
}

RgbaImage crop_to_window(const RgbaImage& image, const DisplayBounds& display, const WindowRect& window) {
    const int64_t left_raw = static_cast<int64_t>(window.x) - display.x;
    const int64_t top_raw = static_cast<int64_t>(window.y) - display.y;
    const uint64_t left = static_cast<uint64_t>(std::clamp<int64_t>(left_raw, 0, image.width));
    const uint64_t top = static_cast<uint64_t>(std::clamp<int64_t>(top_raw, 0, image.height));
    const uint64_t width = std::min<uint64_t>(window.width, image.width - left);
    const uint64_t height = std::min<uint64_t>(window.height, image.height - top);

    RgbaImage out;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.pixels.resize(width * height * 4);
    for (uint64_t row = 0; row < height; ++row) {
        const uint8_t* from = image.pixels.data() + ((top + row) * image.width + left) * 4;
        std::memcpy(out.pixels.data() + row * width * 4, from, width * 4);
    }
    return out;
}

core::Result<RgbaImage> capture_window_image(ScreenCapture& capture, const WindowRect& window) {
    core::Result<std::vector<DisplayBounds>> displays = capture.displays();
    if (!displays) return core::fail("Failed to get screens: " + displays.error());
    if (displays->empty()) return core::fail("No screens found");
    const DisplayBounds& display = display_for(*displays, window);
    core::Result<RgbaImage> image = capture.capture(display);
    if (!image) return core::fail("Failed to capture screen: " + image.error());
    if (image->pixels.size() != static_cast<uint64_t>(image->width) * image->height * 4) {
        return core::fail("Failed to create image buffer");
    }
    return crop_to_window(*image, display, window);
}

}  // namespace handlers::feedback
