// The shell's compiled-in configuration: the application's identity and the two windows that exist
// from the first moment.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace app {

inline constexpr std::string_view kVersion = DOZEZAVIV_VERSION;
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSplashLabel = "splashscreen";

// The main window: the web interface, hidden until it is ready, maximised, frameless.
platform::WindowOptions main_window_options();
// The loading window: centred, frameless, on top and out of the taskbar.
platform::WindowOptions splash_window_options();

// Creates both windows, main first, as the shell does at start.
void create_start_windows(platform::Shell& shell);

}  // namespace app
