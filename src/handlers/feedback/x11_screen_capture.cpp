// Screen capture on X11: each call opens its own connection to $DISPLAY, lists the RandR monitors
// or grabs the root window's pixels with XGetImage, and closes it. Calls are serialised, as Xlib
// is not made thread-safe here.
#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "handlers/feedback/screen_capture.h"

namespace handlers::feedback {
namespace {

std::mutex& x11_lock() {
    static std::mutex lock;
    return lock;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

core::Result<DisplayPtr> open_display() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return core::fail("cannot open the X display");
    return display;
}

// The value of the channel under `mask` as 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    return static_cast<uint8_t>((value * 255) / ((1UL << bits) - 1));
}

class X11ScreenCapture final : public ScreenCapture {
public:
    core::Result<std::vector<DisplayBounds>> displays() override {
        const std::lock_guard guard(x11_lock());
        core::Result<DisplayPtr> display = open_display();
        if (!display) return core::fail(display.error());
        Display* d = display->get();
        std::vector<DisplayBounds> out;
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                if (m.width <= 0 || m.height <= 0) continue;
                out.push_back({static_cast<uint32_t>(i), m.x, m.y, static_cast<uint32_t>(m.width),
                               static_cast<uint32_t>(m.height)});
            }
            XRRFreeMonitors(monitors);
        }
        if (out.empty()) {
            const int screen = DefaultScreen(d);
            out.push_back({0, 0, 0, static_cast<uint32_t>(DisplayWidth(d, screen)),
                           static_cast<uint32_t>(DisplayHeight(d, screen))});
        }
        return out;
    }

    core::Result<RgbaImage> capture(const DisplayBounds& bounds) override {
        const std::lock_guard guard(x11_lock());
        core::Result<DisplayPtr> display = open_display();
        if (!display) return core::fail(display.error());
        Display* d = display->get();
        const Window root = DefaultRootWindow(d);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, root, &attributes) == 0) return core::fail("cannot read the root window");
        // Clamped to the root window, since XGetImage fails (and Xlib's default error handler
        // would end the process) for a region that leaves it.
        const int x = std::clamp(bounds.x, 0, attributes.width);
        const int y = std::clamp(bounds.y, 0, attributes.height);
        const auto width = static_cast<unsigned>(std::min<int64_t>(bounds.width, attributes.width - x));
        const auto height = static_cast<unsigned>(std::min<int64_t>(bounds.height, attributes.height - y));
        if (width == 0 || height == 0) return core::fail("the display lies outside the screen");

        XImage* image = XGetImage(d, root, x, y, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return core::fail("XGetImage failed");
        RgbaImage out;
        out.width = width;
        out.height = height;
        out.pixels.resize(static_cast<size_t>(width) * height * 4);
        for (unsigned row = 0; row < height; ++row) {
            for (unsigned col = 0; col < width; ++col) {
                const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
                uint8_t* to = out.pixels.data() + (static_cast<size_t>(row) * width + col) * 4;
                to[0] = channel(pixel, image->red_mask);
                to[1] = channel(pixel, image->green_mask);
                to[2] = channel(pixel, image->blue_mask);
                to[3] = 255;
            }
        }
        XDestroyImage(image);
        return out;
    }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture() { return std::make_unique<X11ScreenCapture>(); }

}  // namespace handlers::feedback
