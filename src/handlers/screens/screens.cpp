#include "handlers/screens/screens.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "handlers/screens/window_commands.h"
#include "platform/screens.h"

namespace handlers::screens {

namespace {

constexpr const char* kMain = "main";

bool main_exists(platform::Shell& shell) { return shell.has_window(kMain); }

// Lets the window system finish leaving fullscreen (and maximized) state before the window is
// sized: a window manager ignores sizes given to a window in either. Command bodies run on worker
// threads, so the UI thread is not held; a window system that never answers costs the deadline.
void wait_until_left(platform::Shell& shell, bool maximized_too) {
    shell.wait_for_window(kMain, [maximized_too](const platform::WindowState& s) {
        return !s.fullscreen && !(maximized_too && s.maximized);
    }, kWindowStateDeadline);
}

const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

core::Json detect_screen_type(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    std::optional<platform::Monitor> monitor;
    if (main_exists(shell)) monitor = shell.current_monitor(kMain);
    if (!monitor) {
        core::Json fallback = platform::fallback_screen_report();
        core::print_line("Using fallback screen detection: " + fallback.dump());
        return fallback;
    }
    core::print_line(fmt::format("Detecting screen: {}x{}, scale: {}, position: ({},{})", monitor->width,
                                 monitor->height, platform::shortest_number(monitor->scale_factor), monitor->x,
                                 monitor->y));
    core::Json report = platform::screen_report(*monitor);
    core::print_line("Screen detection result: " + report.dump());
    return report;
}

void adjust_ui_scale(platform::AppHandle app, double scale_factor) {
    platform::Shell& shell = app.shell();
    if (!main_exists(shell)) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    core::Json payload;
    payload["scale"] = scale_factor;
    payload["timestamp"] = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    shell.emit("ui-scale-change", payload);
    core::print_line("UI scale adjusted to: " + platform::shortest_number(scale_factor));
}

core::Result<void> optimize_window_for_screen(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!main_exists(shell)) {
        core::print_line("Main window not found");
        return core::fail("Main window not found");
    }
    const std::optional<platform::Monitor> monitor = shell.current_monitor(kMain);
    if (!monitor) {
        core::print_line("Failed to get monitor information");
        return core::fail("Failed to get monitor information");
    }
    core::print_line(fmt::format("Monitor size: {}x{}", monitor->width, monitor->height));
    core::print_line(fmt::format("Monitor position: ({},{})", monitor->x, monitor->y));
    const std::optional<platform::WindowState> state = shell.window_state(kMain);
    const bool fullscreen = state && state->fullscreen;
    const bool maximized = state && state->maximized;
    core::print_line(
        fmt::format("Current state - Fullscreen: {}, Maximized: {}", yes_no(fullscreen), yes_no(maximized)));

    const platform::ScreenFit fit = platform::screen_fit(*monitor);
    switch (fit.kind) {
    case platform::ScreenFit::Kind::VerySmall:
        if (fullscreen) {
            shell.set_fullscreen(kMain, false);
            wait_until_left(shell, false);
        }
        shell.set_size(kMain, {fit.size.width, fit.size.height});
        shell.center(kMain);
        core::print_line(
            fmt::format("Optimized for very small screen: {}x{} windowed", fit.size.width, fit.size.height));
        break;
    case platform::ScreenFit::Kind::TwelveInch:
        if (fullscreen) {
            shell.set_fullscreen(kMain, false);
            wait_until_left(shell, false);
        }
        shell.set_size(kMain, {fit.size.width, fit.size.height});
        shell.set_position(kMain, {fit.x.value_or(0), fit.y.value_or(0)});
        core::print_line(fmt::format("Optimized for 12-inch screen: {}x{} windowed at ({},{})", fit.size.width,
                                     fit.size.height, fit.x.value_or(0), fit.y.value_or(0)));
        break;
    case platform::ScreenFit::Kind::Large:
        core::print_line("Large screen detected - leaving window state as user preference");
        break;
    }
    shell.show(kMain);
    shell.focus(kMain);
    return {};
}

namespace {

// Sizes the main window adaptively to its monitor and centres a shown one; answers the size asked
// for, none when the monitor is unknown (the window then gets the default size).
std::optional<platform::WindowSize> size_adaptively(platform::Shell& shell) {
    const std::optional<platform::Monitor> monitor = shell.current_monitor(kMain);
    if (!monitor) {
        core::print_line("Failed to get monitor information, using default size");
        shell.set_size(kMain, {1280, 800});
        shell.center(kMain);
        return std::nullopt;
    }
    const platform::WindowSize size = platform::adaptive_window_size(monitor->width, monitor->height);
    core::print_line(fmt::format("Setting adaptive window size: {}x{} (screen: {}x{})", size.width, size.height,
                                 monitor->width, monitor->height));
    shell.set_size(kMain, {size.width, size.height});
    const std::optional<platform::WindowState> state = shell.window_state(kMain);
    if (state && state->visible) {
        shell.center(kMain);
    } else {
        core::print_line("⚠️ Skipping center() on hidden window (macOS)");
    }
    return size;
}

}  // namespace

core::Result<void> set_adaptive_window_size(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!main_exists(shell)) return core::fail("Window not found");
    size_adaptively(shell);
    return {};
}

core::Result<void> set_window_to_optimal_screen_size(platform::AppHandle app) {
    return set_adaptive_window_size(app);
}

core::Result<void> reset_window_to_default(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!main_exists(shell)) return core::fail("Window not found");
    // One state at a time: a window manager asked to leave both at once may land on the
    // fullscreen window's maximized frame after the size below.
    shell.set_fullscreen(kMain, false);
    wait_until_left(shell, false);
    shell.unmaximize(kMain);
    wait_until_left(shell, true);
    if (const std::optional<platform::WindowSize> size = size_adaptively(shell)) {
        // A window manager leaving maximized state may put its own frame back after ours was
        // asked for. Once the size asked for holds, that has happened: centre again so the place
        // holds too.
        const platform::PhysicalSize asked{size->width, size->height};
        if (shell.wait_for_window(kMain, [&](const platform::WindowState& s) { return s.visible && s.size == asked; },
                                  kWindowStateDeadline)) {
            shell.center(kMain);
        }
    }
    shell.show(kMain);
    shell.focus(kMain);
    core::print_line("Window reset to 90%x95% screen size");
    return {};
}

core::Json get_screen_size(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    std::optional<platform::Monitor> monitor;
    if (main_exists(shell)) {
        monitor = shell.primary_monitor();
        if (!monitor) monitor = shell.current_monitor(kMain);
    }
    core::Json size;
    if (!monitor) {
        core::print_line("Couldn't determine actual screen size, using default 1280x800");
        size["width"] = 1280;
        size["height"] = 800;
        return size;
    }
    size["width"] = monitor->width;
    size["height"] = monitor->height;
    return size;
}

}  // namespace handlers::screens
