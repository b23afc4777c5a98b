#include "handlers/screens/maximize.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/logging.h"

namespace handlers::screens {

core::Result<std::string> maximize_main_window(platform::AppHandle app, MaximizeState& state,
                                               std::chrono::steady_clock::time_point now) {
    {
        const std::lock_guard lock(state.time_mutex);
        // The first call is never debounced.
        if (!state.last_call) state.last_call = now - std::chrono::seconds(1);
        if (now - *state.last_call < std::chrono::milliseconds(400)) return std::string("debounced");
        state.last_call = now;
    }
    platform::Shell& shell = app.shell();
    std::optional<platform::WindowState> window = shell.window_state("main");
    if (!window) return core::fail("Window not found");
    if (window->fullscreen) shell.set_fullscreen("main", false);

    const std::optional<platform::Monitor> monitor = shell.current_monitor("main");
    if (!monitor) {
        shell.maximize("main");
        return std::string("maximized");
    }
    const bool whole = monitor->work_width == 0;
    const int32_t left = whole ? monitor->x : monitor->work_x;
    const int32_t top = whole ? monitor->y : monitor->work_y;
    const uint32_t target_w = whole ? monitor->width : monitor->work_width;
    const uint32_t target_h = whole ? monitor->height : monitor->work_height;

    window = shell.window_state("main");
    if (!window) return core::fail("Window not found");
    const auto near = [](uint32_t a, uint32_t b) { return std::llabs(int64_t{a} - int64_t{b}) <= 24; };

    const std::lock_guard lock(state.frame_mutex);
    if (near(window->size.width, target_w) && near(window->size.height, target_h)) {
        MaximizeState::Frame frame;
        if (state.saved) {
            frame = *state.saved;
            state.saved.reset();
        } else {
            frame.width = static_cast<uint32_t>(target_w * 0.8);
            frame.height = static_cast<uint32_t>(target_h * 0.85);
            frame.x = static_cast<int32_t>(left + (int64_t{target_w} - frame.width) / 2);
            frame.y = static_cast<int32_t>(top + (int64_t{target_h} - frame.height) / 2);
        }
        shell.set_size("main", {frame.width, frame.height});
        shell.set_position("main", {frame.x, frame.y});
        core::print_line(fmt::format("Window restored to ({}, {}) {}x{}", frame.x, frame.y, frame.width, frame.height));
        return std::string("restored");
    }
    state.saved = MaximizeState::Frame{window->position.x, window->position.y, window->size.width, window->size.height};
    shell.set_position("main", {left, top});
    shell.set_size("main", {target_w, target_h});
    core::print_line("Window maximized to visible frame");
    return std::string("maximized");
}

core::Result<std::string> maximize_window(platform::AppHandle app) {
    static MaximizeState state;
    return maximize_main_window(app, state, std::chrono::steady_clock::now());
}

}  // namespace handlers::screens
