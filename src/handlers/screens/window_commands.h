// Main-window commands the web interface uses for its own window controls: the state report, the
// controls self-test, the visibility check and closing the calling window.
#pragma once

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

}  // namespace handlers::screens
