#include "main/splash.h"

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "handlers/account/setup_and_profile.h"
#include "main/shell_config.h"

namespace app {
namespace {

std::atomic<bool> g_main_window_shown{false};

const std::string kMain(kMainLabel);
const std::string kSplash(kSplashLabel);

void say(const std::string& text) { core::print_line(text); }

// assets_processed as the setup-state text has it: true only for the JSON value true.
// Nothing when the text is not JSON at all.
std::optional<bool> assets_processed(const std::string& state) {
    const auto parsed = core::parse_json(state);
    if (!parsed) return std::nullopt;
    return parsed->is_object() && parsed->value("assets_processed", core::Json()) == core::Json(true);
}

// What the two start pages have said and been sent (see install_page_handshakes).
struct PageHandshakes {
    std::mutex mutex;
    std::optional<std::string> latest_status;  // for a loading page that loads after it was sent
    bool main_page_loaded = false;             // it will report its first frame on screen
    bool splash_complete_sent = false;         // for a main page that loads after it was sent
    bool splash_page_loaded = false;           // for a handshake that starts after the report
};

void emit_splash_complete(platform::AppHandle app) {
    if (const auto handshakes = app.state<PageHandshakes>()) {
        const std::lock_guard lock(handshakes->mutex);
        handshakes->splash_complete_sent = true;
    }
    app.shell().emit_to(kMain, "splash-complete", core::Json());
}

// Closes the loading window once the main page has painted its first frame on screen; at once when
// no main page listens, and after kSplashCloseLimit at the latest.
void close_splash_after_main_paints(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    const auto handshakes = app.state<PageHandshakes>();
    bool page_reports = false;
    if (handshakes) {
        const std::lock_guard lock(handshakes->mutex);
        page_reports = handshakes->main_page_loaded;
    }
    if (!page_reports) {
        shell.close(kSplash);
        return;
    }
    auto listener = std::make_shared<std::atomic<platform::ListenerId>>(0);
    listener->store(shell.listen_window(kMain, "main-window-painted", [&shell, listener](const platform::PageEvent&) {
        shell.unlisten(listener->load());
        shell.close(kSplash);
    }));
    app.runtime().spawn_detached([app, listener] {
        std::this_thread::sleep_for(kSplashCloseLimit);
        app.shell().unlisten(listener->load());
        app.shell().close(kSplash);
    });
}

std::string emit_setup_status(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    std::string state =
        data_dir ? handlers::account::setup_complete_state(*data_dir) : std::string(handlers::account::kDefaultSetupState);
    if (const auto handshakes = app.state<PageHandshakes>()) {
        const std::lock_guard lock(handshakes->mutex);
        handshakes->latest_status = state;
    }
    app.shell().emit_to(kMain, "setup-status", core::Json(state));
    app.shell().emit_to(kSplash, "setup-status", core::Json(state));
    return state;
}

// Waits for the loading page of the first start to say it has rendered, at most `timeout`.
void await_splash_rendered(platform::Shell& shell, std::chrono::milliseconds timeout) {
    say("⏳ Waiting for splash screen to fully render...");
    SplashRendered rendered(shell, kSplash);
    // The loading page may have reported before this wait began (a long first-run setup).
    bool reported = false;
    if (const auto handshakes = shell.states().get<PageHandshakes>()) {
        const std::lock_guard lock(handshakes->mutex);
        reported = handshakes->splash_page_loaded;
    }
    rendered.wait(reported ? std::chrono::milliseconds(0) : timeout);
}

void run_fallback(platform::AppHandle app, SplashTimings timings) {
    std::this_thread::sleep_for(timings.fallback_delay);
    if (g_main_window_shown.load()) {
        say("✅ FALLBACK: main window already shown, nothing to do");
        return;
    }
    say("⚠️ FALLBACK: 10 seconds elapsed and main window not shown yet, showing it");
    const auto shown = show_main_window_adaptive(app);
    if (!shown) {
        say("❌ FALLBACK: could not show main window: " + shown.error());
        app.shell().show(kMain);
        app.shell().focus(kMain);
    }
}

void run_update_cleanup(platform::AppHandle app, const OwnerHooks& hooks, SplashTimings timings) {
    say("🧹 Starting background cleanup of old update files...");
    std::this_thread::sleep_for(timings.cleanup_delay);
    const auto& cleanup = hooks.cleanup_old_updates;
    if (!cleanup) {
        say("⏭️ Cleanup of old update files skipped: the updater is not built yet");
        return;
    }
    if (const auto outcome = cleanup(app)) {
        say("✅ Background cleanup completed: " + *outcome);
    } else {
        say("⚠️ Background cleanup failed (non-critical): " + outcome.error());
    }
}

}  // namespace

struct SplashRendered::Slot {
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
};

SplashRendered::SplashRendered(platform::Shell& shell, const std::string& splash_label)
    : shell_(shell), slot_(std::make_shared<Slot>()) {
    listener_ = shell.listen_window(splash_label, "splashscreen-loaded", [slot = slot_](const platform::PageEvent&) {
        {
            const std::lock_guard lock(slot->mutex);
            if (slot->fired) return;
            slot->fired = true;
        }
        say("✅ Splash screen fully rendered, starting 5 second display timer");
        slot->changed.notify_all();
    });
}

SplashRendered::~SplashRendered() { shell_.unlisten(listener_); }

void SplashRendered::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(slot_->mutex);
    // A report that came before the wait (or a zero time-out after an earlier report) counts.
    if (timeout == std::chrono::milliseconds(0) ||
        slot_->changed.wait_for(lock, timeout, [this] { return slot_->fired; })) {
        say("Splash screen loaded event received");
    } else {
        say("⚠️ Timeout waiting for splash screen, proceeding anyway");
    }
}

bool main_window_shown() { return g_main_window_shown.load(); }
void forget_main_window_shown() { g_main_window_shown.store(false); }

core::Result<std::string> show_main_window_adaptive(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!shell.has_window(kMain)) return core::fail("Main window not found");
    say("🎨 Main window is ready to be shown!");
    say("👁️ Showing main window with React content loaded...");
    shell.show(kMain);
    say("✅ Main window shown");
    // The screen's visible area is what a maximised window fills.
    shell.maximize(kMain);
    shell.set_opacity(kMain, 1.0);
    shell.focus(kMain);
    say("✅ Main window shown with adaptive size");
    if (shell.has_window(kSplash)) {
        say("🗑️ Closing splash screen now that main is visible");
        close_splash_after_main_paints(app);
    }
    g_main_window_shown.store(true);
    say("✅ Main window shown successfully with adaptive size");
    return std::string("Main window shown successfully");
}

core::Result<std::string> show_main_window_when_ready(platform::AppHandle app) {
    return show_main_window_adaptive(app);
}

void run_app_initialization(platform::AppHandle app, OwnerHooks hooks, SplashTimings timings) {
    say("Starting app initialization...");
    if (const auto& size_window = hooks.set_adaptive_window_size) {
        if (const auto sized = size_window(app); !sized) {
            say("Failed to set window to 90%x95% screen size: " + sized.error());
        }
    }

    const std::string state = emit_setup_status(app);
    if (assets_processed(state).value_or(false)) {
        say("Setup already completed, skipping...");
    } else {
        say("Running initial setup...");
        const auto data_dir = app.data_dir();
        const auto assets_base = data_dir ? *data_dir / "user" / "resources" : std::filesystem::path("user/resources");
        const auto& initial_setup = hooks.run_initial_setup;
        if (!initial_setup) {
            // Nothing can process the assets yet, so there is nothing to wait for.
            say("⏭️ Initial setup skipped: the local model runtimes are not built yet");
        } else {
            if (const auto ran = initial_setup(app, assets_base); !ran) say("Initial setup error: " + ran.error());
            const std::string after = emit_setup_status(app);
            if (assets_processed(after) == false) {
                say("Setup failed to complete properly");
                // The web interface may still reveal the main window; if it does not, the fallback
                // does, and the loading window stops covering everything meanwhile.
                app.shell().set_always_on_top(kSplash, false);
                app.runtime().spawn_detached([app, timings] { run_fallback(app, timings); });
                return;
            }
            say("Setup completed successfully");
        }
    }

    await_splash_rendered(app.shell(), timings.handshake_timeout);
    // Made now at the latest: the loading page's report normally made it already.
    app.shell().load_page(kMain);

    say("⏱️ Displaying splash screen for 5 seconds...");
    std::this_thread::sleep_for(timings.minimum_display);
    say("Showing main window and closing splash screen");
    say("📡 Emitting splash-complete event to main window");
    emit_splash_complete(app);
    say("✅ Splash-complete event emitted successfully");
    say("⏳ Splash screen stays visible until main window is ready...");
    say("⏳ Waiting for React app to call show_main_window_when_ready...");

    app.runtime().spawn_detached([app, timings] { run_fallback(app, timings); });
    say("App initialization completed - main window will show when React is ready");
    app.runtime().spawn_detached(
        [app, hooks = std::move(hooks), timings] { run_update_cleanup(app, hooks, timings); });
}

void install_page_handshakes(platform::Shell& shell) {
    auto handshakes = std::make_shared<PageHandshakes>();
    shell.states().manage<PageHandshakes>(handshakes);
    shell.listen_window(kSplash, "splashscreen-loaded", [&shell, handshakes](const platform::PageEvent&) {
        // The main page's turn: the loading page is on screen, so the web engine may work on it.
        shell.load_page(kMain);
        std::optional<std::string> latest;
        {
            const std::lock_guard lock(handshakes->mutex);
            handshakes->splash_page_loaded = true;
            latest = handshakes->latest_status;
        }
        if (latest) shell.emit_to(kSplash, "setup-status", core::Json(*latest));
    });
    shell.listen_window(kMain, "main-page-loaded", [&shell, handshakes](const platform::PageEvent&) {
        bool resend = false;
        {
            const std::lock_guard lock(handshakes->mutex);
            handshakes->main_page_loaded = true;
            resend = handshakes->splash_complete_sent;
        }
        if (resend) shell.emit_to(kMain, "splash-complete", core::Json());
    });
}

void handle_activation(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!g_main_window_shown.load() && shell.has_window(kSplash)) {
        say("🪟 Asked to come forward during start-up: showing the loading window");
        shell.show(kSplash);
        shell.focus(kSplash);
        return;
    }
    if (!shell.has_window(kMain)) return;
    say("🪟 Asked to come forward: showing the main window");
    shell.show(kMain);
    shell.set_opacity(kMain, 1.0);
    shell.focus(kMain);
}

namespace {

// Registered once a close handler is on the main window's label.
struct MainWindowCloseHandled {};

void hide_main_instead_of_closing(platform::Shell& shell, platform::WindowEvent& event) {
    say("🪟 Main window close requested - hiding window instead of closing app");
    event.prevent_close = true;
    shell.hide(kMain);
    const auto taskbar = shell.window_state("taskbar");
    if (taskbar && !taskbar->visible) {
        shell.show("taskbar");
        shell.set_always_on_top("taskbar", true);
    }
}

}  // namespace

void install_rebuilt_main_window_handler(platform::Shell& shell) {
    if (!shell.states().emplace<MainWindowCloseHandled>()) return;
    shell.on_window_event(kMain, [&shell](platform::WindowEvent& event) {
        if (event.kind == platform::WindowEventKind::CloseRequested) hide_main_instead_of_closing(shell, event);
    });
}

void reveal_new_instance(platform::AppHandle app, std::shared_ptr<SplashRendered> rendered,
                         const std::string& splash_label, const std::string& window_label, SplashTimings timings) {
    platform::Shell& shell = app.shell();
    say("⏳ Waiting for splash screen to fully render...");
    rendered->wait(timings.handshake_timeout);
    rendered.reset();
    say("⏱️ Displaying splash screen for 5 seconds...");
    std::this_thread::sleep_for(timings.minimum_display);
    say("📡 Emitting splash-complete event to main window");
    if (shell.has_window(window_label)) {
        shell.emit_to(window_label, "splash-complete", core::Json());
        say("✅ Splash-complete event emitted successfully");
    } else {
        core::print_error_line("Error emitting splash-complete event: window " + window_label + " not found");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (shell.has_window(splash_label)) {
        shell.close(splash_label);
    } else {
        core::print_error_line("Failed to close splash window: window " + splash_label + " not found");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    say("📍 Moving main window back to center...");
    if (!shell.has_window(window_label)) {
        core::print_error_line("Failed to show main window: window " + window_label + " not found");
        return;
    }
    shell.show(window_label);
    say("✅ Main window shown");
    shell.center(window_label);
    say("✅ Main window centered");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void install_main_window_handler(platform::Shell& shell, std::shared_ptr<WindowFocusState> focus) {
    shell.states().emplace<MainWindowCloseHandled>();
    shell.on_window_event(kMain, [&shell, focus](platform::WindowEvent& event) {
        switch (event.kind) {
            case platform::WindowEventKind::CloseRequested: {
                hide_main_instead_of_closing(shell, event);
                say("✅ Main window hidden, app continues running");
                break;
            }
            case platform::WindowEventKind::Focused:
            case platform::WindowEventKind::Unfocused: {
                const std::lock_guard lock(focus->mutex);
                focus->focused = event.kind == platform::WindowEventKind::Focused;
                break;
            }
        }
    });
}

}  // namespace app
