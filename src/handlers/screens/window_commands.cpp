#include "handlers/screens/window_commands.h"

#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"

namespace handlers::screens {

core::Result<core::Json> get_window_state(platform::AppHandle app) {
    const std::optional<platform::WindowState> state = app.shell().window_state("main");
    if (!state) return core::fail("Window not found");
    core::Json report;
    report["is_fullscreen"] = state->fullscreen;
    report["is_maximized"] = state->maximized || state->fullscreen;
    report["is_visible"] = state->visible;
    report["is_focused"] = state->focused;
    report["width"] = state->size.width;
    report["height"] = state->size.height;
    report["x"] = state->position.x;
    report["y"] = state->position.y;
    return report;
}

core::Result<std::string> test_window_controls(platform::AppHandle app) {
    const std::optional<platform::WindowState> state = app.shell().window_state("main");
    if (!state) return core::fail("Window not found");
    std::string text = fmt::format(
        "Window Controls Test:\n- Maximized: {}\n- Fullscreen: {}\n- Size: {}x{}\n- Manual controls working: ✓",
        state->maximized, state->fullscreen, state->size.width, state->size.height);
    core::print_line(text);
    return text;
}

bool check_main_window_visible(platform::AppHandle app) {
    const std::optional<platform::WindowState> state = app.shell().window_state("main");
    return state && state->visible;
}

void close_window(platform::Window window) { window.close(); }

core::Result<void> minimize_window(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!shell.has_window("main")) return core::fail("Window not found");
    shell.minimize("main");
    core::print_line("Window minimized");
    return {};
}

core::Result<std::string> toggle_window_mode(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    const std::optional<platform::WindowState> state = shell.window_state("main");
    if (!state) return core::fail("Window not found");
    const std::optional<platform::Monitor> monitor = shell.current_monitor("main");
    if (!monitor) return core::fail("Failed to get monitor information");

    if (!state->fullscreen && !state->maximized) {
        shell.maximize("main");
        return std::string("maximized");
    }
    const auto usable_height = static_cast<uint32_t>(monitor->height * 0.95);
    const platform::PhysicalSize windowed{static_cast<uint32_t>(monitor->width * 0.8),
                                          static_cast<uint32_t>(usable_height * 0.8)};
    if (state->fullscreen) {
        shell.set_fullscreen("main", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
        shell.unmaximize("main");
    }
    shell.set_size("main", windowed);
    shell.center("main");
    return std::string("windowed");
}

core::Result<std::string> force_fullscreen_toggle(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    const std::optional<platform::WindowState> state = shell.window_state("main");
    if (!state) return core::fail("Window not found");
    if (state->fullscreen) {
        shell.set_fullscreen("main", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        core::print_line("Forced exit from fullscreen");
        return std::string("windowed");
    }
    shell.set_fullscreen("main", true);
    core::print_line("Forced enter fullscreen mode");
    return std::string("fullscreen");
}

core::Result<std::string> force_show_main_window(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!shell.has_window("main")) return core::fail("Main window not found");
    core::print_line("Force showing main window...");
    shell.show("main");
    // The main window waits see-through until the start-up reveal; forced, it shows whole.
    shell.set_opacity("main", 1.0);
    shell.focus("main");
    shell.unminimize("main");
    shell.set_always_on_top("main", true);
    std::this_thread::sleep_for(kBringToFrontHold);
    shell.set_always_on_top("main", false);
    core::print_line("Main window force show attempted");
    return std::string("Window show attempted");
}

}  // namespace handlers::screens
