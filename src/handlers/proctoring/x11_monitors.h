// The XRandR monitors of the X display named by $DISPLAY, for screen capture with x11grab.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handlers/proctoring/recording_engine.h"

namespace handlers::proctoring {

struct X11Monitors {
    std::string display;  // $DISPLAY as ffmpeg's x11grab takes it
    std::vector<MonitorArea> areas;
};

// The monitors (the whole screen, named "screen", when RandR lists none); none when the display
// cannot be opened (no X server, a Wayland-only session).
std::optional<X11Monitors> x11_monitors();

// Whether the X display opens.
bool x11_display_opens();

}  // namespace handlers::proctoring
