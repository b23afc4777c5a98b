/*
 * Lists the monitors of the X display named by DISPLAY, and tests whether that display opens. Each
 * call makes its own connection and closes it on return. An open display that yields no usable
 * monitor is reported as one area the size of its default screen.
 */
#include "handlers/proctoring/x11_monitors.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "core/settings.h"

namespace handlers::proctoring {

namespace {

// unique_ptr skips its deleter when empty, so a failed open never reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

}  // namespace

std::optional<X11Monitors> x11_monitors() {
    const auto name = core::settings::text("DISPLAY");
    if (!name) return std::nullopt;
    DisplayPtr display(XOpenDisplay(name->c_str()));
    if (!display) return std::nullopt;
    Display* d = display.get();
    X11Monitors out{*name, {}};
    int count = 0;
    // True asks for active monitors only.
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            // A negative size would wrap in the unsigned casts below: -1 would become 4294967295.
            if (m.width <= 0 || m.height <= 0) continue;
            std::string output = "screen";
            // The name is copied before XFree because Xlib allocates it for the caller. An unnamed
            // monitor stays "screen".
            if (char* atom = m.name != None ? XGetAtomName(d, m.name) : nullptr) {
                output = atom;
                XFree(atom);
            }
            out.areas.push_back({output, static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height),
                                 m.x, m.y});
        }
        XRRFreeMonitors(monitors);
    }
    if (out.areas.empty()) {
        const int screen = DefaultScreen(d);
        out.areas.push_back({"screen", static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                             static_cast<std::uint32_t>(DisplayHeight(d, screen)), 0, 0});
    }
    return out;
}

bool x11_display_opens() {
    const auto name = core::settings::text("DISPLAY");
    if (!name) return false;
    DisplayPtr display(XOpenDisplay(name->c_str()));
    return display != nullptr;
}

}  // namespace handlers::proctoring
