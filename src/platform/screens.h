// Screens: the monitor a window is on, its screen class and the window sizes that fit it. Pure
// functions over a monitor description, so the sizing rules are testable without a display. All
// sizes and positions are physical pixels of the global desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace platform {

// A monitor as the window system reports it: size and top-left corner in physical pixels (the
// position may be negative left of or above the primary monitor) and its scale factor.
struct Monitor {
    std::optional<std::string> name;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    double scale_factor = 1.0;
    // The usable part (without the desktop's panels), in the same pixels; a zero width means the
    // whole monitor.
    int32_t work_x = 0;
    int32_t work_y = 0;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
    bool operator==(const Monitor&) const = default;
};

// "ultra-compact", "twelve-inch", "large" or "standard", tested in that order.
std::string screen_class(uint32_t width, uint32_t height);

// The UI scale recommended for a monitor: by width (0.75, 0.85, 1.0), times 0.9 on a dense
// monitor (scale factor above 1.5).
double recommended_ui_scale(uint32_t width, double scale_factor);

// `value` × `factor`, clamped to the range of uint32_t and truncated toward zero.
uint32_t scaled(uint32_t value, double factor);

// The report detect_screen_type answers for a monitor, and the one it answers when no monitor
// can be read.
core::Json screen_report(const Monitor& monitor);
core::Json fallback_screen_report();

struct WindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The adaptive window size for a screen of `width` × `height`: most of the screen, within bounds
// that keep room for the desktop's bars and never go below 640 × 520.
WindowSize adaptive_window_size(uint32_t width, uint32_t height);

// What optimize_window_for_screen does on a monitor.
struct ScreenFit {
    enum class Kind { VerySmall, TwelveInch, Large };
    Kind kind = Kind::Large;
    WindowSize size;                   // VerySmall, TwelveInch
    std::optional<int32_t> x, y;       // TwelveInch only: the window is placed, not centred
};
ScreenFit screen_fit(const Monitor& monitor);

// A number in its shortest decimal form (2.0 prints as "2").
std::string shortest_number(double value);

}  // namespace platform
