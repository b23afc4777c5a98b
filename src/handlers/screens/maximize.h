// maximize_window: the main window covers the usable area of its monitor, or goes back to the
// frame it had before; calls closer than 400 ms to the last accepted one are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::screens {

// The managed state of maximize_window, shared by every window for the whole run: the time of the
// last accepted call and the frame saved by the last maximize.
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

// One call at `now`. A window that covers the usable area (within 24 pixels), or that the window
// system has maximized, is unmaximized first and then given the saved frame (else 80 % × 85 % of
// the area, centred); any other is saved and given the area. Answers what the window then is:
// "maximized" when it covers the area or is maximized, else "restored"; "debounced" within 400 ms
// of the last accepted call. Error: "Window not found".
core::Result<std::string> maximize_main_window(platform::AppHandle app, MaximizeState& state,
                                               std::chrono::steady_clock::time_point now);

// The command (managed state `state`), over the monotonic clock.
core::Result<std::string> maximize_window(platform::AppHandle app, std::shared_ptr<MaximizeState> state);

}  // namespace handlers::screens
