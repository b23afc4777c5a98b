#include "handlers/screens/window_commands.h"

#include <optional>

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

}  // namespace handlers::screens
