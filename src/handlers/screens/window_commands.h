// Main-window commands the web interface uses for its own window controls: the state report, the
// controls self-test, the visibility check, minimizing, the mode and fullscreen toggles, forcing
// the window to show and closing the calling window. Window changes are posted to the UI thread;
// where a later step depends on one (a size given after leaving fullscreen), the worker waits for
// the window system to report it, never longer than kWindowStateDeadline, and the toggles answer
// what the window then is.
#pragma once

#include <chrono>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::screens {

// get_window_state: {is_fullscreen, is_maximized (also when fullscreen), is_visible, is_focused,
// width, height, x, y} of the main window. Error: "Window not found".
core::Result<core::Json> get_window_state(platform::AppHandle app);

// test_window_controls: the printed report "Window Controls Test:\n- Maximized: …\n- Fullscreen:
// …\n- Size: <w>x<h>\n- Manual controls working: ✓". Error: "Window not found".
core::Result<std::string> test_window_controls(platform::AppHandle app);

// check_main_window_visible: whether the main window is visible; false without one.
bool check_main_window_visible(platform::AppHandle app);

// close_window: closes the window that called it (the main window's close handler hides it).
void close_window(platform::Window window);

// minimize_window: minimizes the main window. Error: "Window not found".
core::Result<void> minimize_window(platform::AppHandle app);

// toggle_window_mode: a fullscreen or maximized main window leaves that state and becomes a
// centred window of 80 % of its monitor's width and 80 % of 95 % of its height; any other is
// maximized by the window system. Answers "maximized" when the window then is maximized or
// fullscreen, else "windowed". Errors: "Window not found", "Failed to get monitor information".
core::Result<std::string> toggle_window_mode(platform::AppHandle app);

// force_fullscreen_toggle: leaves fullscreen or enters it, and answers what the window then is:
// "fullscreen" or "windowed". Error: "Window not found".
core::Result<std::string> force_fullscreen_toggle(platform::AppHandle app);

// force_show_main_window: shows, focuses and unminimizes the main window and holds it on top for a
// moment, so it comes in front of other applications. "Window show attempted", or the error
// "Main window not found".
core::Result<std::string> force_show_main_window(platform::AppHandle app);

// The longest a command waits for the window system to carry out a change of the main window
// (leave fullscreen, unmaximize, take a size, keep it on top) before it goes on regardless.
inline constexpr std::chrono::milliseconds kWindowStateDeadline{2000};

// Brings the window `label` in front of other applications' windows: keeps it on top until the
// window system has done so (at most kWindowStateDeadline), then lets go of the top.
void bring_to_front(platform::Shell& shell, const std::string& label);

}  // namespace handlers::screens
