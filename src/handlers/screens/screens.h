// Screen commands: classify the monitor the main window is on, relay a UI scale to the pages and
// fit the main window to its screen. Every command acts on the window labelled "main", whichever
// window called it. Window queries wait for the UI thread; window changes are posted and their
// outcome is not looked at. Sizes and positions are physical pixels.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::screens {

// detect_screen_type: the screen report of the main window's monitor (platform::screen_report),
// or the fallback report when there is no main window or its monitor cannot be read.
core::Json detect_screen_type(platform::AppHandle app);

// adjust_ui_scale: emits "ui-scale-change" {scale, timestamp} to every window; nothing at all
// without a main window.
void adjust_ui_scale(platform::AppHandle app, double scale_factor);

// optimize_window_for_screen: very small and 12-inch screens get a windowed, fitted main window;
// large ones keep the user's state. The window is shown and focused in every case. Errors: "Main
// window not found"; "Failed to get monitor information".
core::Result<void> optimize_window_for_screen(platform::AppHandle app);

// The adaptive sizing of the main window (platform::adaptive_window_size), centred when visible;
// 1280 × 800 centred when its monitor cannot be read. Error: "Window not found".
core::Result<void> set_adaptive_window_size(platform::AppHandle app);

// set_window_to_optimal_screen_size: set_adaptive_window_size.
core::Result<void> set_window_to_optimal_screen_size(platform::AppHandle app);

// reset_window_to_default: leaves fullscreen and maximized state, sizes adaptively, shows and
// focuses the main window. Error: "Window not found".
core::Result<void> reset_window_to_default(platform::AppHandle app);

// get_screen_size: {width, height} of the primary monitor, else of the main window's monitor,
// else 1280 × 800.
core::Json get_screen_size(platform::AppHandle app);

}  // namespace handlers::screens
