// The setup hook (see setup_hook.h).
#include "main/setup_hook.h"

#include <atomic>

#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/timer_service.h"
#include "db/store.h"
#include "main/crash_report.h"
#include "main/app_menu.h"
#include "main/feature_wiring.h"
#include "main/shell_config.h"
#include "main/startup_log.h"

namespace app {
namespace {

void say(const std::string& text) { core::print_line(text); }

// Registered by prepare_early_loading_page: the loading page may start before setup, and whether it has
// reported "splashscreen-loaded" yet.
struct EarlyLoadingPage {
    std::atomic<bool> reported = false;
};

void spawn_migration_check(platform::AppHandle app, const OwnerHooks& hooks) {
    app.runtime().spawn_detached([app, migrate = hooks.migrate_old_app_data] {
        say("🔍 Checking for data migration from old app versions...");
        if (!migrate) {
            say("⏭️ Migration check skipped: the updater is not built yet");
        } else if (const auto outcome = migrate(app)) {
            say("✅ Migration check complete: " + *outcome);
        } else {
            say("⚠️ Migration check failed: " + outcome.error());
        }
    });
}

// A timer of the runtime, so nothing holds a thread while the delay runs.
void start_background_sync_later(platform::AppHandle app, const OwnerHooks& hooks, std::chrono::milliseconds delay) {
    app.runtime().timers().after(delay, [app, start_sync = hooks.start_background_sync] {
        if (!start_sync) {
            say("⏭️ Background sync skipped: local exams are not built yet");
        } else if (const auto outcome = start_sync(app); !outcome) {
            say("Failed to start background sync: " + outcome.error());
        }
    });
}

void init_store(platform::Shell& shell) {
    append_startup_log("setup: db::init starting");
    db::StoreOptions options;
    options.data_dir = [&shell] { return shell.data_dir(); };
    if (const auto ready = db::init_database(options); !ready) panic(ready.error());
    append_startup_log("setup: db::init done");
    core::log::info(core::paths::kPackageName, "db initialized");
}

void prepare_windows(platform::Shell& shell, std::shared_ptr<WindowFocusState> focus) {
    const std::string main(kMainLabel);
    const std::string splash(kSplashLabel);
    append_startup_log("setup: get_window splashscreen");
    if (!shell.has_window(splash)) panic("Failed to get splashscreen window");
    append_startup_log("setup: got splashscreen");
    append_startup_log("setup: get_window main");
    if (!shell.has_window(main)) panic("Failed to get main window");
    append_startup_log("setup: got main window");

    say("✅ Both windows created successfully");
    say("🔒 Keeping main window hidden to prevent white screen...");
    shell.hide(main);
    say("✅ Main window hidden successfully - will show when React is ready");
    shell.set_opacity(main, 0.0);
    say("✅ Set window opacity to 0 for smooth fade-in");

    install_main_window_handler(shell, std::move(focus));

    append_startup_log("setup: about to call splashscreen.show()");
    say("🔄 Ensuring splash screen is visible...");
    shell.show(splash);
    say("✅ Splash screen shown successfully");
    append_startup_log("setup: splashscreen.show() OK");
    shell.focus(splash);
    say("✅ Splash screen focused successfully");
    shell.set_always_on_top(splash, true);
    say("✅ Splash screen set to always on top");
}

}  // namespace

// Keeps the web interface to itself: no developer-tool shortcuts, no context menu. Our pages run
// it at document start, so it holds from the first event on, after every reload too.
constexpr const char* kLockDownScriptSource = R"JS((() => {
  const blocked = (e) => (e.key === "F12") || (e.ctrlKey && e.shiftKey && ["I", "J", "C"].includes(e.key.toUpperCase()))
    || (e.ctrlKey && e.key.toUpperCase() === "U");
  window.addEventListener("keydown", (e) => { if (blocked(e)) { e.preventDefault(); e.stopPropagation(); } }, true);
  window.addEventListener("contextmenu", (e) => e.preventDefault(), true);
})();)JS";

const char* page_lock_down_script() { return kLockDownScriptSource; }

void prepare_early_loading_page(platform::Shell& shell) {
    const std::string splash(kSplashLabel);
    if (!shell.has_window(splash)) return;
    auto early = std::make_shared<EarlyLoadingPage>();
    if (!shell.states().manage<EarlyLoadingPage>(early)) return;
    shell.add_page_script(page_lock_down_script());
    install_page_handshakes(shell);
    shell.listen_window(splash, "splashscreen-loaded", [early](const platform::PageEvent&) { early->reported = true; });
}

void setup(platform::Shell& shell, const std::vector<std::string>& args, const SetupTimings& timings, OwnerHooks hooks) {
    platform::AppHandle app = shell.app();
    append_startup_log("stage: setup() entered");
    core::log::info(core::paths::kPackageName, "app setup initialized");

    // Before any page of ours loads (windows made later get it too); a loading page readied early
    // has it already.
    const std::shared_ptr<EarlyLoadingPage> early = shell.states().get<EarlyLoadingPage>();
    if (!early) shell.add_page_script(page_lock_down_script());
    // The owner hooks, screen time and the saved reminder tasks join the managed states.
    std::shared_ptr<WindowFocusState> focus = wire_setup_features(shell, hooks, append_startup_log);
    const OwnerHooks& owners = hooks;
    if (owners.tidy_model_folders) {
        owners.tidy_model_folders(app);
    } else {
        say("⏭️ Model folders left as they are: the local model runtimes are not built yet");
    }

    if (owners.mcp_enabled && owners.start_mcp_server && owners.mcp_enabled()) {
        app.runtime().spawn_detached([app, start = owners.start_mcp_server] { start(app); });
    }

    if (auto vrq = vrq_from_arguments(args)) {
        say("Opening VRQ file from command line: " + *vrq);
        open_vrq_from_command_line(app, *vrq, timings.vrq);
    }

    shell.on_open_documents([app, vrq_timings = timings.vrq](const std::vector<std::string>& documents) {
        handle_open_documents(app, documents, vrq_timings);
    });
    shell.on_activate([app] { handle_activation(app); });

    spawn_migration_check(app, owners);
    init_store(shell);
    start_background_sync_later(app, owners, timings.background_sync_delay);

    prepare_windows(shell, std::move(focus));

    say("📱 Main window loading in background...");
    if (!early) {
        install_page_handshakes(shell);
    } else if (early->reported) {
        // The loading page reported before the main window existed: main's page is due now.
        shell.load_page(std::string(kMainLabel));
    }
    app.runtime().spawn_detached([app, hooks = std::move(hooks), splash_timings = timings.splash]() mutable {
        run_app_initialization(app, std::move(hooks), splash_timings);
    });
    append_startup_log("setup: returning Ok(())");
}

}  // namespace app
