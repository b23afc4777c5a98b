// Screen capture on X11: each call opens its own connection to $DISPLAY, lists the RandR monitors
// or reads one rectangle of the root window with XGetImage, and closes it. Only the asked region
// crosses the connection: a window's picture on an 8K screen costs the window's pixels, not the
// screen's. Calls are serialised, as Xlib is not made thread-safe here.
#include <algorithm>
#include <bit>
#include <cstdint>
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

// The pixels of `image` as RGBA, opaque. A 32-bit little-endian image with 8-bit channels (what
// a 24-bit true-colour server sends) is copied row by row; other layouts go through XGetPixel.
RgbaImage to_rgba(XImage& image, unsigned width, unsigned height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    const bool plain_bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                            image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff;
    for (unsigned row = 0; row < height; ++row) {
        uint8_t* to = out.pixels.data() + static_cast<size_t>(row) * width * 4;
        if (plain_bgrx) {
            const auto* from =
                reinterpret_cast<const uint8_t*>(image.data) + static_cast<size_t>(row) * image.bytes_per_line;
            for (unsigned col = 0; col < width; ++col, from += 4, to += 4) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = 255;
            }
            continue;
        }
        for (unsigned col = 0; col < width; ++col, to += 4) {
            const unsigned long pixel = XGetPixel(&image, static_cast<int>(col), static_cast<int>(row));
            to[0] = channel(pixel, image.red_mask);
            to[1] = channel(pixel, image.green_mask);
            to[2] = channel(pixel, image.blue_mask);
            to[3] = 255;
        }
    }
    return out;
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

    core::Result<RgbaImage> capture(const DisplayBounds& bounds, const PixelRegion& region) override {
        if (region.width == 0 || region.height == 0) return RgbaImage{};
        const std::lock_guard guard(x11_lock());
        core::Result<DisplayPtr> display = open_display();
        if (!display) return core::fail(display.error());
        Display* d = display->get();
        const Window root = DefaultRootWindow(d);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, root, &attributes) == 0) return core::fail("cannot read the root window");
        // The region on the root window, clipped to it, since XGetImage fails (and Xlib's default
        // error handler would end the process) for a rectangle that leaves it.
        const int64_t left = std::clamp<int64_t>(static_cast<int64_t>(bounds.x) + region.left, 0, attributes.width);
        const int64_t top = std::clamp<int64_t>(static_cast<int64_t>(bounds.y) + region.top, 0, attributes.height);
        const int64_t right =
            std::clamp<int64_t>(static_cast<int64_t>(bounds.x) + region.left + region.width, 0, attributes.width);
        const int64_t bottom =
            std::clamp<int64_t>(static_cast<int64_t>(bounds.y) + region.top + region.height, 0, attributes.height);
        if (right <= left || bottom <= top) return core::fail("the region lies outside the screen");
        const auto width = static_cast<unsigned>(right - left);
        const auto height = static_cast<unsigned>(bottom - top);

        XImage* image = XGetImage(d, root, static_cast<int>(left), static_cast<int>(top), width, height, AllPlanes,
                                  ZPixmap);
        if (image == nullptr) return core::fail("XGetImage failed");
        RgbaImage out = to_rgba(*image, width, height);
        XDestroyImage(image);
        return out;
    }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture() { return std::make_unique<X11ScreenCapture>(); }

}  // namespace handlers::feedback
