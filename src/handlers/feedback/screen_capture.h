// Screen capture for feedback screenshots: the active displays with their bounds, and the current
// pixels of one region of a display as RGBA. X11 serves it in the application (x11_screen_capture
// .cpp); tests serve it with fakes. Also the choice of display for a window and the window's region
// of that display, as pure functions: only that region is ever read, never the whole display.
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

// A part of one display's picture, in pixels from the display's top-left corner.
struct PixelRegion {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelRegion&) const = default;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The active displays, in the system's order; the error is the cause.
    virtual core::Result<std::vector<DisplayBounds>> displays() = 0;
    // What is visible now in `region` of `display` (a region within the display's bounds), as a
    // picture of the region's size; an empty region answers an empty picture. The error is the cause.
    virtual core::Result<RgbaImage> capture(const DisplayBounds& display, const PixelRegion& region) = 0;
};

// The X11 capture of the display named by $DISPLAY: RandR monitors (the whole screen when RandR
// lists none), and XGetImage of the region's rectangle of the root window, clipped to the screen.
std::unique_ptr<ScreenCapture> make_x11_screen_capture();

// The first display whose bounds overlap `window` (strict comparisons on all four sides), else the
// first display. `displays` must not be empty.
const DisplayBounds& display_for(const std::vector<DisplayBounds>& displays, const WindowRect& window);

// The window's region of `display`: left and top are the window's offset from the display's origin,
// raised to 0 and at most the display's size; width and height are the window's, at most what
// remains of the display from there. A window beside the display gives an empty region.
PixelRegion window_region(const DisplayBounds& display, const WindowRect& window);

// The picture of the window's region, read from the display that display_for chooses:
// "No screens found", "Failed to get screens: ", "Failed to capture screen: ", "Failed to create
// image buffer" (the capture's pixels do not fill its width × height × 4).
core::Result<RgbaImage> capture_window_image(ScreenCapture& capture, const WindowRect& window);

}  // namespace handlers::feedback
