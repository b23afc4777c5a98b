// The display a window lies on and the window's region of it (see screen_capture.h).
#include <algorithm>

#include "handlers/feedback/screen_capture.h"

namespace handlers::feedback {

// Chooses a display for a window, cuts the window's rectangle down to that display and captures
// just that part. The sums are done in 64 bits, so a position plus a size cannot wrap. Edges that
// merely touch do not overlap: a window starting at x 1920 is not on a display spanning 0 to 1920.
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

PixelRegion window_region(const DisplayBounds& display, const WindowRect& window) {
    // For a display at x 1920, 1920 wide, and a window at x 3000, 1000 wide, left is 1080 and the
    // width is min(1000, 840) = 840.
    const int64_t left = std::clamp<int64_t>(static_cast<int64_t>(window.x) - display.x, 0, display.width);
    const int64_t top = std::clamp<int64_t>(static_cast<int64_t>(window.y) - display.y, 0, display.height);
    return PixelRegion{static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                       static_cast<uint32_t>(std::min<int64_t>(window.width, display.width - left)),
                       static_cast<uint32_t>(std::min<int64_t>(window.height, display.height - top))};
}

core::Result<RgbaImage> capture_window_image(ScreenCapture& capture, const WindowRect& window) {
    core::Result<std::vector<DisplayBounds>> displays = capture.displays();
    if (!displays) return core::fail("Failed to get screens: " + displays.error());
    if (displays->empty()) return core::fail("No screens found");
    const DisplayBounds& display = display_for(*displays, window);
    core::Result<RgbaImage> image = capture.capture(display, window_region(display, window));
    if (!image) return core::fail("Failed to capture screen: " + image.error());
    // Checked against the picture's own size, not the region's, since a capture clipped to the
    // screen may be smaller.
    if (image->pixels.size() != static_cast<uint64_t>(image->width) * image->height * 4) {
        return core::fail("Failed to create image buffer");
    }
    return image;
}

}  // namespace handlers::feedback
