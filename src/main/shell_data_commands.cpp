// Shell-state command bodies of the data services (see shell_data_commands.h).
#include "main/shell_data_commands.h"

#include <nlohmann/json.hpp>

namespace app {

core::Json get_screen_time(platform::AppHandle app, std::shared_ptr<handlers::screen_time::ScreenTimeState> state,
                           std::shared_ptr<WindowFocusState> window_state) {
    const core::Result<std::filesystem::path> dir = app.data_dir();
    return handlers::screen_time::count_screen_time(*state, dir ? std::optional(*dir) : std::nullopt, [&window_state] {
        const std::lock_guard lock(window_state->mutex);
        return window_state->focused;
    });
}

}  // namespace app
