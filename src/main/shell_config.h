// The shell's compiled-in configuration: the application's identity and the two windows that exist
// from the first moment.
#pragma once

#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace app {

inline constexpr std::string_view kVersion = DOZEZAVIV_VERSION;
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSplashLabel = "splashscreen";

// The colours our pages paint first: the main page's background, and the loading page's
// gradient from top left to bottom right (its first colour stands for it where one colour must).
inline constexpr std::string_view kMainBackground = "#eef1f8";
inline constexpr std::string_view kSplashBackground = "#2f5bea";
inline constexpr std::string_view kSplashGradientEnd = "#7b3fe4";

// The parts our windows play: where our pages may talk to the native side ("main", further main
// windows, the office editor windows, the loading windows, the taskbar and the sign-in windows), where admitted outside pages
// may make the sign-in calls, and which windows carry the menu bar.
platform::WindowRoles window_roles();
platform::LabelPatterns menu_bar_labels();

// The main window: the web interface, hidden until it is ready, maximised, frameless, opaque in
// the page's colour (a see-through window shows black where no compositor runs).
platform::WindowOptions main_window_options();
// The loading window: centred, frameless, on top, out of the taskbar and opaque.
platform::WindowOptions splash_window_options();

// Creates the windows that do not exist yet, main first, as the shell does at start, and loads the
// loading window's page. Main's page is loaded once the loading page has loaded (splash.h).
void create_start_windows(platform::Shell& shell);

// The loading window alone and without its page: what start-up shows before the store opens and
// before the web engine starts. Fails when it cannot be built.
core::Result<void> create_splash_window(platform::Shell& shell);

}  // namespace app
