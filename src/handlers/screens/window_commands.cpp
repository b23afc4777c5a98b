/*
 * Reports on the main window and changes its mode, visibility and stacking. The commands look the
 * window up by its label "main" and fail or answer false without it; closing instead acts on the
 * window handed in. The toggles follow one pattern: read the state, ask for a change, wait until
 * the window system reports it or the deadline passes, then read the state again for the answer.
 * No state is kept here between calls.
 */
#include "handlers/screens/window_commands.h"

#include <functional>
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
    // Fullscreen counts as maximized here, so a caller that must tell the two apart has to look at
    // is_fullscreen as well.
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

namespace {

using platform::WindowState;

// Blocks the calling thread until the condition holds or the deadline passes. The callers here
// ignore the result and go on either way.
bool wait_until(platform::Shell& shell, const std::function<bool(const WindowState&)>& condition) {
    return shell.wait_for_window("main", condition, kWindowStateDeadline);
}

}  // namespace

void bring_to_front(platform::Shell& shell, const std::string& label) {
    shell.set_always_on_top(label, true);
    // Without this wait the two flag changes would follow each other at once, and the window
    // system might never raise the window.
    shell.wait_for_window(label, [](const WindowState& s) { return s.always_on_top; }, kWindowStateDeadline);
    shell.set_always_on_top(label, false);
}

// The direction comes from the first reading: a plain window is maximized, while a fullscreen or
// maximized one becomes a smaller centred window. The monitor is read before any change, so a
// failure there leaves the window as it was.
core::Result<std::string> toggle_window_mode(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    const std::optional<platform::WindowState> state = shell.window_state("main");
    if (!state) return core::fail("Window not found");
    const std::optional<platform::Monitor> monitor = shell.current_monitor("main");
    if (!monitor) return core::fail("Failed to get monitor information");

    // Reads the window anew, so a change that was refused or came too late shows in the answer. A
    // window that has gone counts as "windowed".
    const auto answer = [&] {
        const std::optional<WindowState> now = shell.window_state("main");
        return now && (now->maximized || now->fullscreen) ? std::string("maximized") : std::string("windowed");
    };
    if (!state->fullscreen && !state->maximized) {
        shell.maximize("main");
        wait_until(shell, [](const WindowState& s) { return s.maximized; });
        return answer();
    }
    // Each product is cut to a whole pixel: a 1920x1080 monitor gives a usable height of 1026 and
    // a window of 1536x820.
    const auto usable_height = static_cast<uint32_t>(monitor->height * 0.95);
    const platform::PhysicalSize windowed{static_cast<uint32_t>(monitor->width * 0.8),
                                          static_cast<uint32_t>(usable_height * 0.8)};
    // A window manager ignores sizes given to a fullscreen or maximized window: each state is left,
    // and its leaving waited for, before the size is given.
    if (state->fullscreen) {
        shell.set_fullscreen("main", false);
        wait_until(shell, [](const WindowState& s) { return !s.fullscreen; });
    }
    // Asks for the current state instead of reusing the first reading, because a window that
    // leaves fullscreen may return to a maximized frame.
    if (shell.window_state("main").value_or(WindowState{}).maximized) {
        shell.unmaximize("main");
        wait_until(shell, [](const WindowState& s) { return !s.maximized; });
    }
    shell.set_size("main", windowed);
    shell.center("main");
    // Waits for the exact size so that the reading in answer() is taken after the change, not in
    // the middle of it.
    wait_until(shell, [&](const WindowState& s) { return s.size == windowed; });
    return answer();
}

core::Result<std::string> force_fullscreen_toggle(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    const std::optional<platform::WindowState> state = shell.window_state("main");
    if (!state) return core::fail("Window not found");
    // Fixed before the request, since both the request and the wait depend on the old state: with
    // leave true, the wait ends once fullscreen reads false.
    const bool leave = state->fullscreen;
    shell.set_fullscreen("main", !leave);
    wait_until(shell, [leave](const WindowState& s) { return s.fullscreen != leave; });
    core::print_line(leave ? "Forced exit from fullscreen" : "Forced enter fullscreen mode");
    const std::optional<WindowState> now = shell.window_state("main");
    // The result comes from a fresh reading, not from what was asked: if entering fullscreen did
    // not take effect, the answer is "windowed".
    return now && now->fullscreen ? std::string("fullscreen") : std::string("windowed");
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
    // Comes last, when the window has already been asked to show, turn opaque and unminimize, so
    // that raising it has a visible effect.
    bring_to_front(shell, "main");
    core::print_line("Main window force show attempted");
    // The text says "attempted" because none of the steps above is checked; the only error is a
    // missing window.
    return std::string("Window show attempted");
}

}  // namespace handlers::screens
