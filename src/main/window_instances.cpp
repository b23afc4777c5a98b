#include "main/window_instances.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/logging.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "handlers/screens/screens.h"
#include "handlers/screens/window_commands.h"
#include "main/shell_config.h"

namespace app {
namespace {

const std::string kMain(kMainLabel);

void say(const std::string& text) { core::print_line(text); }

void bring_to_front(platform::Shell& shell) { handlers::screens::bring_to_front(shell, kMain); }

core::Result<std::string> rebuild_main_window(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    say("⚠️ Main window not found, recreating...");
    if (auto built = shell.create_window(kMain, recreated_main_window_options()); !built) {
        say("❌ Failed to recreate main window: " + built.error());
        return core::fail("Failed to recreate main window: " + built.error());
    }
    say("✅ Main window recreated successfully");
    (void)handlers::screens::set_adaptive_window_size(app);
    shell.focus(kMain);
    bring_to_front(shell);
    install_rebuilt_main_window_handler(shell);
    say("✅ Main window recreated and shown");
    return std::string("Main window recreated and shown successfully");
}

}  // namespace

platform::WindowOptions recreated_main_window_options() {
    platform::WindowOptions options = main_window_options();
    options.visible = true;
    options.focus = true;
    options.maximized = false;
    options.defer_page = false;
    return options;
}

core::Result<std::string> show_main_window_from_taskbar(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    say("🪟 Attempting to show main window from taskbar...");
    if (!shell.has_window(kMain)) return rebuild_main_window(app);

    say("✅ Main window found, showing...");
    shell.show(kMain);
    // The main window waits see-through until the start-up reveal; asked for, it shows whole.
    shell.set_opacity(kMain, 1.0);
    shell.unminimize(kMain);
    shell.focus(kMain);
    bring_to_front(shell);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::optional<platform::WindowState> state = shell.window_state(kMain);
    if (!state) {
        say("⚠️ Could not verify window visibility: the main window is gone");
        return std::string("Main window show attempted");
    }
    if (!state->visible) {
        say("⚠️ Window operations completed but window may still be hidden");
        return std::string("Main window show attempted");
    }
    say("✅ Main window is now visible");
    return std::string("Main window shown successfully");
}

core::Result<std::string> open_new_instance(platform::AppHandle app, SplashTimings timings) {
    platform::Shell& shell = app.shell();
    const std::string id = core::uuid_v4();
    const std::string label = "main_" + id;
    const std::string splash = std::string(kSplashLabel) + "_" + id;

    // Armed before the windows exist, so a page that reports at once is not missed.
    auto pair = arm_reveal_pair(shell, splash, label);
    platform::WindowOptions splash_options = splash_window_options();
    splash_options.defer_page = false;
    if (auto built = shell.create_window(splash, splash_options); !built) return core::fail(built.error());

    platform::WindowOptions window_options = main_window_options();
    window_options.center = true;
    window_options.defer_page = false;
    if (auto built = shell.create_window(label, window_options); !built) {
        shell.close(splash);
        return core::fail(built.error());
    }

    reveal_new_instance(app, std::move(pair), timings);
    return label;
}

core::Result<void> create_new_instance(platform::AppHandle app) {
    const auto timings = app.state<SplashTimings>();
    auto opened = open_new_instance(app, timings ? *timings : SplashTimings{});
    if (!opened) return core::fail(opened.error());
    return {};
}

}  // namespace app
