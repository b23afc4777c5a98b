// Screen capture for feedback screenshots: the active displays with their bounds, and one
// display's current picture as RGBA pixels. X11 serves it in the application (x11_screen_capture
// .cpp); tests serve it with fakes. Also the choice of display for a window and the crop to the
// window's region, as pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"

namespace handlers::feedback {

struct DisplayBounds {
    uint32_t id = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// 8-bit RGBA, rows without padding: pixels.size() == width * height * 4.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// A window's outer position and size, in physical pixels.
struct WindowRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The active displays, in the system's order; the error is the cause.
    virtual core::Result<std::vector<DisplayBounds>> displays() = 0;
    // Everything visible on `display` now; the error is the cause.
    virtual core::Result<RgbaImage> capture(const DisplayBounds& display) = 0;
};

// The X11 capture of the display named by $DISPLAY: RandR monitors (the whole screen when RandR
// lists none) and XGetImage of the root window.
std::unique_ptr<ScreenCapture> make_x11_screen_capture();

// The first display whose bounds overlap `window` (strict comparisons on all four sides), else the
// first display. `displays` must not be empty.
const DisplayBounds& display_for(const std::vector<DisplayBounds>& displays, const WindowRect& window);

// The window's region of `image`, captured from `display`, clamped to the image.
RgbaImage crop_to_window(const RgbaImage& image, const DisplayBounds& display, const WindowRect& window);

// The picture of the window's region: "No screens found", "Failed to get screens: ",
// "Failed to capture screen: ", "Failed to create image buffer".
core::Result<RgbaImage> capture_window_image(ScreenCapture& capture, const WindowRect& window);

}  // namespace handlers::feedback
