// maximize_window: the main window covers the usable area of its monitor, or goes back to the
// frame it had before; calls closer than 400 ms to the last accepted one are ignored.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::screens {

// Process-wide: the time of the last accepted call and the frame saved by the last maximize.
struct MaximizeState {
    struct Frame {
        int32_t x = 0, y = 0;
        uint32_t width = 0, height = 0;
    };
    std::mutex time_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_call;
    std::mutex frame_mutex;
    std::optional<Frame> saved;
};

// One call at `now`: "maximized", "restored" or "debounced". Error: "Window not found".
core::Result<std::string> maximize_main_window(platform::AppHandle app, MaximizeState& state,
                                               std::chrono::steady_clock::time_point now);

// The command, over the process-wide state and the monotonic clock.
core::Result<std::string> maximize_window(platform::AppHandle app);

}  // namespace handlers::screens
