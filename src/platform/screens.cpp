/*
 * Derives screen classes, UI scales and window sizes from a monitor's pixel size and scale factor,
 * and keeps no state between calls. screen_report and screen_fit start from a whole monitor and
 * combine the smaller helpers, while adaptive_window_size needs just a width and a height. Every
 * fraction of a size goes through scaled, which keeps the result within uint32_t. The report and
 * the fit both take 95% of the monitor's height as the usable height.
 */
#include "platform/screens.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace platform {

std::string screen_class(uint32_t width, uint32_t height) {
    // The two small classes need both sides to be small, so 1024 × 800 is "twelve-inch" and 1366 ×
    // 900 is "standard". One big side is enough for "large": 1920 × 1200 is, 1920 × 1080 is not.
    if (width < 1025 && height < 769) return "ultra-compact";
    if (width < 1367 && height < 801) return "twelve-inch";
    if (width > 1920 || height >= 1081) return "large";
    return "standard";
}

double recommended_ui_scale(uint32_t width, double scale_factor) {
    double scale = width < 1025 ? 0.75 : width < 1367 ? 0.85 : 1.0;
    if (scale_factor > 1.5) scale *= 0.9;
    return scale;
}

uint32_t scaled(uint32_t value, double factor) {
    const double product = static_cast<double>(value) * factor;
    // Negated so that NaN ends here too, with zero and negative products; converting NaN to an
    // integer is undefined, as is converting a value beyond the range, which the next test
    // catches.
    if (!(product > 0)) return 0;
    constexpr double top = std::numeric_limits<uint32_t>::max();
    return product >= top ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(std::trunc(product));
}

core::Json screen_report(const Monitor& monitor) {
    const uint32_t w = monitor.width;
    const uint32_t h = monitor.height;
    core::Json report;
    report["screen_type"] = screen_class(w, h);
    report["width"] = w;
    report["height"] = h;
    report["scale_factor"] = monitor.scale_factor;
    report["recommended_ui_scale"] = recommended_ui_scale(w, monitor.scale_factor);
    report["is_small_screen"] = w < 1367;
    report["is_very_small_screen"] = w < 1025;
    core::Json area;
    area["x"] = monitor.x;
    area["y"] = monitor.y;
    area["width"] = w;
    area["height"] = scaled(h, 0.95);
    report["work_area"] = std::move(area);
    return report;
}

core::Json fallback_screen_report() {
    core::Json report;
    report["screen_type"] = "twelve-inch";
    report["width"] = 1366;
    report["height"] = 768;
    report["scale_factor"] = 1.0;
    report["recommended_ui_scale"] = 0.85;
    report["is_small_screen"] = true;
    report["is_very_small_screen"] = false;
    // Here the work area is the full 768 rows, where screen_report would give 729.
    core::Json area;
    area["x"] = 0;
    area["y"] = 0;
    area["width"] = 1366;
    area["height"] = 768;
    report["work_area"] = std::move(area);
    return report;
}

WindowSize adaptive_window_size(uint32_t sw, uint32_t sh) {
    const bool compact = sw < 1601 && sh < 1001;
    const uint32_t target_w = scaled(sw, compact ? 0.98 : 0.90);
    const uint32_t target_h = scaled(sh, compact ? 0.92 : 0.95);
    const uint32_t margin_h = compact ? 72 : 48;
    // The tests before the subtractions keep unsigned values from wrapping on tiny screens. On
    // 1366 × 768 the targets are 1338 × 706 and the maxima 1334 × 696, so the maxima win.
    const uint32_t max_w = std::max<uint32_t>(sw < 32 ? 0 : sw - 32, 640);
    const uint32_t max_h = std::max<uint32_t>(sh < margin_h ? 0 : sh - margin_h, 520);
    // std::clamp needs its lower bound no higher than its upper one; a 640 wide screen has max_w
    // 640, so the minimum drops from 800 to 640.
    const uint32_t min_w = std::min<uint32_t>(max_w, 800);
    const uint32_t min_h = std::min<uint32_t>(max_h, 600);
    return {std::clamp(target_w, min_w, max_w), std::clamp(target_h, min_h, max_h)};
}

namespace {
// Half of the room left around `inner` in `outer`, rounded down, as a signed offset.
int64_t half_room(uint32_t outer, uint32_t inner) {
    const int64_t room = static_cast<int64_t>(outer) - static_cast<int64_t>(inner);
    // Division truncates toward zero, so negative room is handled apart to round down: -5 gives
    // -3, not -2.
    return room >= 0 ? room / 2 : -((-room + 1) / 2);
}

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
}  // namespace

ScreenFit screen_fit(const Monitor& monitor) {
    const uint32_t w = monitor.width;
    const uint32_t h = monitor.height;
    const uint32_t work_h = scaled(h, 0.95);
    ScreenFit fit;
    if (w < 1025 && h < 769) {
        fit.kind = ScreenFit::Kind::VerySmall;
        fit.size = {std::min<uint32_t>(scaled(w, 0.95), 1024), std::min<uint32_t>(scaled(work_h, 0.95), 768)};
    } else if (w < 1367 && h < 801) {
        fit.kind = ScreenFit::Kind::TwelveInch;
        // For 1366 × 768 work_h is 729 and the size 1338 × 692, which puts the window 14 right of
        // and 18 below the monitor's corner.
        fit.size = {std::min<uint32_t>(scaled(w, 0.98), 1366), std::min<uint32_t>(scaled(work_h, 0.95), 800)};
        fit.x = saturate(monitor.x + half_room(w, fit.size.width));
        fit.y = saturate(monitor.y + half_room(work_h, fit.size.height));
    }
    return fit;
}

std::string shortest_number(double value) { return fmt::format("{}", value); }

}  // namespace platform
