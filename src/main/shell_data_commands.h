// Command bodies of the shell's data services that need the shell's own managed states (the main
// window's focus flag), so they live with the shell; the services themselves are handler modules.
#pragma once

#include <memory>

#include "core/json.h"
#include "handlers/screen_time/screen_time.h"
#include "main/splash.h"
#include "platform/shell.h"

namespace app {

// get_screen_time (managed states `state`, `windowState`): counts a minute while the main window
// has focus; the flag is read under the screen-time record's lock (record first, flag second).
core::Json get_screen_time(platform::AppHandle app, std::shared_ptr<handlers::screen_time::ScreenTimeState> state,
                           std::shared_ptr<WindowFocusState> window_state);

}  // namespace app
