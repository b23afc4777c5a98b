// Main windows beyond the first start: showing the main window again when the user asks for it
// (building it anew when it was lost) and opening a further main window with a loading window of
// its own.
#pragma once

#include <string>

#include "core/result.h"
#include "main/splash.h"
#include "platform/shell.h"

namespace app {

// show_main_window_from_taskbar: shows, unminimizes and focuses the main window and brings it in
// front ("Main window shown successfully", or "Main window show attempted" when it still is not
// visible); without a main window builds a new one, sizes it for its screen and gives it the close
// handling of the first ("Main window recreated and shown successfully"). Error:
// "Failed to recreate main window: <cause>".
core::Result<std::string> show_main_window_from_taskbar(platform::AppHandle app);

// The recreated main window: the web interface, visible, 1280 × 800, frameless.
platform::WindowOptions recreated_main_window_options();

// create_new_instance: builds a loading window "splashscreen_<uuid>" and a hidden, maximized main
// window "main_<uuid>" (one uuid for the pair), and reveals the new window once its own loading
// page has shown (see reveal_new_instance); the start's windows are left alone. Answers the new
// window's label at once; the command answers null, with the SplashTimings registered as a managed
// state (tests shorten them) or the defaults. Error: the shell's text when a window cannot be built.
core::Result<std::string> open_new_instance(platform::AppHandle app, SplashTimings timings = {});
core::Result<void> create_new_instance(platform::AppHandle app);

}  // namespace app
