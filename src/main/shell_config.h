// The shell's compiled-in configuration: the application's identity and the two windows that exist
// from the first moment.
#pragma once

#include <memory>
#include <string_view>

#include "platform/shell.h"

namespace db {
class Pool;
}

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

// Registers the managed states the shell is built with, in their order: the start-up store pool,
// then SplashscreenState. The states of subsystems built later join here, after these.
void manage_start_states(platform::Shell& shell, std::shared_ptr<db::Pool> startup_pool);

}  // namespace app
