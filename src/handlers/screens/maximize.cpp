/*
 * Toggles the main window between covering its monitor's usable area and a smaller frame. A call
 * passes a time check, leaves fullscreen, reads the monitor and the window afresh, and then picks
 * maximize or restore from the window's present state, not from a remembered mode. The maximize
 * path stores the frame that the next restore uses up. Two mutexes guard the shared state: one is
 * held briefly for the call time, the other through the change of frame and its waits.
 */
#include "handlers/screens/maximize.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/logging.h"
#include "handlers/screens/window_commands.h"

namespace handlers::screens {

namespace {

constexpr const char* kMain = "main";

// Widening to 64 bits first keeps the difference signed; in uint32_t, 1900 - 1920 would wrap to a
// huge value. Against 1920, 1896 is near and 1895 is not.
bool near(uint32_t a, uint32_t b) { return std::llabs(int64_t{a} - int64_t{b}) <= 24; }

}  // namespace

core::Result<std::string> maximize_main_window(platform::AppHandle app, MaximizeState& state,
                                               std::chrono::steady_clock::time_point now) {
    {
        // This lock ends with the block, so a call that arrives while another waits for the window
        // system gets its debounce answer at once.
        const std::lock_guard lock(state.time_mutex);
        // The first call is never debounced.
        if (!state.last_call) state.last_call = now - std::chrono::seconds(1);
        // Only accepted calls move last_call, so rejected ones do not extend the pause: of calls
        // at 0, 300 and 450 ms, the second is debounced and the third runs.
        if (now - *state.last_call < std::chrono::milliseconds(400)) return std::string("debounced");
        state.last_call = now;
    }
    platform::Shell& shell = app.shell();
    std::optional<platform::WindowState> window = shell.window_state(kMain);
    if (!window) return core::fail("Window not found");
    if (window->fullscreen) {
        shell.set_fullscreen(kMain, false);
        shell.wait_for_window(kMain, [](const platform::WindowState& s) { return !s.fullscreen; }, kWindowStateDeadline);
    }

    const std::optional<platform::Monitor> monitor = shell.current_monitor(kMain);
    // Without a monitor there is no area to compute, so the window system maximizes by itself and
    // the saved frame stays untouched.
    if (!monitor) {
        shell.maximize(kMain);
        shell.wait_for_window(kMain, [](const platform::WindowState& s) { return s.maximized; }, kWindowStateDeadline);
        return std::string("maximized");
    }
    // A work width of 0 switches all four values to the full monitor, so origin and size come from
    // the same rectangle.
    const bool whole = monitor->work_width == 0;
    const int32_t left = whole ? monitor->x : monitor->work_x;
    const int32_t top = whole ? monitor->y : monitor->work_y;
    const uint32_t target_w = whole ? monitor->width : monitor->work_width;
    const uint32_t target_h = whole ? monitor->height : monitor->work_height;
    const auto covers_area = [&](const platform::WindowState& s) {
        return s.maximized || s.fullscreen || (near(s.size.width, target_w) && near(s.size.height, target_h));
    };

    // Read again because leaving fullscreen changes the size and position, and the window may have
    // gone during the wait.
    window = shell.window_state(kMain);
    if (!window) return core::fail("Window not found");

    // The window system carries the changes out in its own time: each is waited for (within a
    // deadline), and the answer tells what the window then is.
    const auto settle_at = [&](const MaximizeState::Frame& frame) {
        // The wait asks for the exact frame, but the answer uses the tolerance of covers_area: a
        // window that settles at 1912 for a 1920 target uses up the deadline and still counts as
        // covering.
        shell.wait_for_window(kMain, [&](const platform::WindowState& s) {
            return s.size == platform::PhysicalSize{frame.width, frame.height} &&
                   s.position == platform::PhysicalPosition{frame.x, frame.y};
        }, kWindowStateDeadline);
        const std::optional<platform::WindowState> after = shell.window_state(kMain);
        return after && covers_area(*after) ? std::string("maximized") : std::string("restored");
    };

    const std::lock_guard lock(state.frame_mutex);
    if (covers_area(*window)) {
        MaximizeState::Frame frame;
        if (state.saved) {
            frame = *state.saved;
            // A saved frame serves one restore; until the next maximize stores another, the
            // computed default applies.
            state.saved.reset();
        } else {
            // For a 1920x1040 area at (0, 0) this gives 1536x884 at (192, 78). The 64-bit sums
            // stay signed, so a monitor with a negative origin works too.
            frame.width = static_cast<uint32_t>(target_w * 0.8);
            frame.height = static_cast<uint32_t>(target_h * 0.85);
            frame.x = static_cast<int32_t>(left + (int64_t{target_w} - frame.width) / 2);
            frame.y = static_cast<int32_t>(top + (int64_t{target_h} - frame.height) / 2);
        }
        // A window manager ignores the size and position of a maximized window.
        if (window->maximized) {
            shell.unmaximize(kMain);
            shell.wait_for_window(kMain, [](const platform::WindowState& s) { return !s.maximized; }, kWindowStateDeadline);
        }
        shell.set_size(kMain, {frame.width, frame.height});
        shell.set_position(kMain, {frame.x, frame.y});
        std::string answer = settle_at(frame);
        if (answer == "restored") {
            core::print_line(fmt::format("Window restored to ({}, {}) {}x{}", frame.x, frame.y, frame.width, frame.height));
        }
        return answer;
    }
    // Stored before the window moves, replacing any frame left from an earlier maximize whose
    // window was since resized by other means.
    state.saved = MaximizeState::Frame{window->position.x, window->position.y, window->size.width, window->size.height};
    shell.set_position(kMain, {left, top});
    shell.set_size(kMain, {target_w, target_h});
    std::string answer = settle_at(MaximizeState::Frame{left, top, target_w, target_h});
    if (answer == "maximized") core::print_line("Window maximized to visible frame");
    return answer;
}

core::Result<std::string> maximize_window(platform::AppHandle app, std::shared_ptr<MaximizeState> state) {
    return maximize_main_window(app, *state, std::chrono::steady_clock::now());
}

}  // namespace handlers::screens
