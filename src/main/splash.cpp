#include "main/splash.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/timer_service.h"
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

}  // namespace

class RevealPair {
public:
    RevealPair(std::string splash, std::string main) : splash_label(std::move(splash)), main_label(std::move(main)) {}

    const std::string splash_label;
    const std::string main_label;
    bool first() const { return main_label == kMain; }

    std::mutex mutex;
    std::optional<std::string> setup_status;  // while the first-run setup runs, for a late loading page
    bool splash_page_loaded = false;          // it reported "splashscreen-loaded"
    bool main_page_loaded = false;            // it will report its first frame on screen
    bool splash_complete_sent = false;        // for a main page that loads after it was sent
    bool shown = false;                       // the main window has been revealed
    bool splash_closing = false;              // the loading window closes on main's first frame
    std::function<void()> on_rendered;        // the wait for "splashscreen-loaded", when one runs
};

namespace {

// The pairs by their main window's label.
struct RevealPairs {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<RevealPair>> by_main;
};

std::shared_ptr<RevealPair> find_pair(platform::Shell& shell, const std::string& main_label) {
    const auto pairs = shell.states().get<RevealPairs>();
    if (!pairs) return nullptr;
    const std::lock_guard lock(pairs->mutex);
    const auto found = pairs->by_main.find(main_label);
    return found == pairs->by_main.end() ? nullptr : found->second;
}

std::shared_ptr<RevealPair> start_pair(platform::Shell& shell) {
    if (auto pair = find_pair(shell, kMain)) return pair;
    return arm_reveal_pair(shell, kSplash, kMain);
}

void emit_splash_complete(platform::Shell& shell, RevealPair& pair) {
    {
        const std::lock_guard lock(pair.mutex);
        pair.splash_complete_sent = true;
    }
    shell.emit_to(pair.main_label, "splash-complete", core::Json());
}

// Closes the pair's loading window once its main page has painted its first frame on screen; at
// once when no main page listens, and after kSplashCloseLimit at the latest (a timer).
void close_splash_after_main_paints(platform::AppHandle app, const std::shared_ptr<RevealPair>& pair) {
    platform::Shell& shell = app.shell();
    bool page_reports = false;
    {
        const std::lock_guard lock(pair->mutex);
        if (pair->splash_closing) return;
        pair->splash_closing = true;
        page_reports = pair->main_page_loaded;
    }
    if (!page_reports) {
        shell.close(pair->splash_label);
        return;
    }
    auto listener = std::make_shared<std::atomic<platform::ListenerId>>(0);
    listener->store(shell.listen_window(pair->main_label, "main-window-painted",
                                        [&shell, listener, splash = pair->splash_label](const platform::PageEvent&) {
                                            shell.unlisten(listener->load());
                                            shell.close(splash);
                                        }));
    app.runtime().timers().after(kSplashCloseLimit, [app, listener, splash = pair->splash_label] {
        app.shell().unlisten(listener->load());
        app.shell().close(splash);
    });
}

// Sends the setup state to the pair's loading page, which shows the progress of a first-run setup
// that runs (and nothing about one that does not), now and when it reports having loaded.
void tell_loading_page(platform::AppHandle app, RevealPair& pair, const std::string& state) {
    {
        const std::lock_guard lock(pair.mutex);
        pair.setup_status = state;
    }
    app.shell().emit_to(pair.splash_label, "setup-status", core::Json(state));
}

// Reads the setup state and sends it to the main page; to the loading page too while the first-run
// setup runs.
std::string emit_setup_status(platform::AppHandle app, RevealPair& pair, bool setup_runs) {
    const auto data_dir = app.data_dir();
    std::string state =
        data_dir ? handlers::account::setup_complete_state(*data_dir) : std::string(handlers::account::kDefaultSetupState);
    app.shell().emit_to(pair.main_label, "setup-status", core::Json(state));
    if (setup_runs) tell_loading_page(app, pair, state);
    return state;
}

// Runs `then` once: when the pair's loading page has reported "splashscreen-loaded" (at once when
// it already has), or when `timeout` has passed, whichever comes first.
void when_splash_rendered(platform::AppHandle app, const std::shared_ptr<RevealPair>& pair,
                          std::chrono::milliseconds timeout, std::function<void()> then) {
    say("⏳ Waiting for splash screen to fully render...");
    struct Once {
        std::atomic<bool> done{false};
        std::function<void()> then;
        core::TimerHandle timer;
        std::mutex timer_mutex;
    };
    auto once = std::make_shared<Once>();
    once->then = std::move(then);
    const auto fire = [once](bool rendered) {
        if (once->done.exchange(true)) return;
        if (rendered) {
            const std::lock_guard lock(once->timer_mutex);
            once->timer.cancel();
        }
        say(rendered ? "Splash screen loaded event received" : "⚠️ Timeout waiting for splash screen, proceeding anyway");
        auto next = std::move(once->then);
        next();
    };
    bool already = false;
    {
        const std::lock_guard lock(pair->mutex);
        already = pair->splash_page_loaded;
        if (!already) pair->on_rendered = [fire] { fire(true); };
    }
    if (already) {
        fire(true);
        return;
    }
    const std::lock_guard lock(once->timer_mutex);
    once->timer = app.runtime().timers().after(timeout, [fire] { fire(false); });
}

void run_fallback(platform::AppHandle app) {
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

void spawn_fallback(platform::AppHandle app, const SplashTimings& timings) {
    app.runtime().timers().after(timings.fallback_delay, [app] { run_fallback(app); });
}

void spawn_update_cleanup(platform::AppHandle app, const OwnerHooks& hooks, const SplashTimings& timings) {
    say("🧹 Starting background cleanup of old update files...");
    app.runtime().timers().after(timings.cleanup_delay, [app, cleanup = hooks.cleanup_old_updates] {
        if (!cleanup) {
            say("⏭️ Cleanup of old update files skipped: the updater is not built yet");
            return;
        }
        if (const auto outcome = cleanup(app)) {
            say("✅ Background cleanup completed: " + *outcome);
        } else {
            say("⚠️ Background cleanup failed (non-critical): " + outcome.error());
        }
    });
}

// The reveal of a further pair's main window: shown, centred and focused; its loading window
// closes once the new page has painted. Again for a pair already revealed: focus only.
core::Result<std::string> reveal_further_window(platform::AppHandle app, const std::shared_ptr<RevealPair>& pair) {
    platform::Shell& shell = app.shell();
    bool again = false;
    {
        const std::lock_guard lock(pair->mutex);
        again = pair->shown;
    }
    if (!shell.has_window(pair->main_label)) {
        core::print_error_line("Failed to show main window: window " + pair->main_label + " not found");
        return core::fail("Main window not found");
    }
    if (again) {
        shell.show(pair->main_label);
        shell.focus(pair->main_label);
        return std::string("Main window shown successfully");
    }
    say("📍 Moving main window back to center...");
    shell.show(pair->main_label);
    say("✅ Main window shown");
    shell.center(pair->main_label);
    say("✅ Main window centered");
    shell.focus(pair->main_label);
    {
        const std::lock_guard lock(pair->mutex);
        pair->shown = true;
    }
    if (shell.has_window(pair->splash_label)) {
        close_splash_after_main_paints(app, pair);
    } else {
        core::print_error_line("Failed to close splash window: window " + pair->splash_label + " not found");
    }
    return std::string("Main window shown successfully");
}

}  // namespace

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
    const auto pair = start_pair(shell);
    {
        const std::lock_guard lock(pair->mutex);
        pair->shown = true;
    }
    if (shell.has_window(kSplash)) {
        say("🗑️ Closing splash screen now that main is visible");
        close_splash_after_main_paints(app, pair);
    }
    g_main_window_shown.store(true);
    say("✅ Main window shown successfully with adaptive size");
    return std::string("Main window shown successfully");
}

core::Result<std::string> show_main_window_when_ready(platform::AppHandle app, platform::Window window) {
    const auto pair = find_pair(app.shell(), window.label());
    if (pair && !pair->first()) return reveal_further_window(app, pair);
    return show_main_window_adaptive(app);
}

void run_app_initialization(platform::AppHandle app, OwnerHooks hooks, SplashTimings timings) {
    const auto pair = start_pair(app.shell());
    say("Starting app initialization...");
    if (const auto& size_window = hooks.set_adaptive_window_size) {
        if (const auto sized = size_window(app); !sized) {
            say("Failed to set window to 90%x95% screen size: " + sized.error());
        }
    }

    const std::string state = emit_setup_status(app, *pair, false);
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
            // The loading page shows the progress of a setup that runs, from its start.
            tell_loading_page(app, *pair, state);
            if (const auto ran = initial_setup(app, assets_base); !ran) say("Initial setup error: " + ran.error());
            const std::string after = emit_setup_status(app, *pair, true);
            if (assets_processed(after) == false) {
                say("Setup failed to complete properly");
                // The web interface may still reveal the main window; if it does not, the fallback
                // does, and the loading window stops covering everything meanwhile.
                app.shell().set_always_on_top(kSplash, false);
                spawn_fallback(app, timings);
                return;
            }
            say("Setup completed successfully");
        }
    }

    when_splash_rendered(app, pair, timings.handshake_timeout, [app, pair, hooks = std::move(hooks), timings]() mutable {
        // Made now at the latest: the loading page's report normally made it already.
        app.shell().load_page(kMain);
        say("⏱️ Displaying splash screen for 5 seconds...");
        app.runtime().timers().after(timings.minimum_display, [app, pair, hooks = std::move(hooks), timings] {
            say("Showing main window and closing splash screen");
            say("📡 Emitting splash-complete event to main window");
            emit_splash_complete(app.shell(), *pair);
            say("✅ Splash-complete event emitted successfully");
            say("⏳ Splash screen stays visible until main window is ready...");
            say("⏳ Waiting for React app to call show_main_window_when_ready...");
            spawn_fallback(app, timings);
            say("App initialization completed - main window will show when React is ready");
            spawn_update_cleanup(app, hooks, timings);
        });
    });
}

std::shared_ptr<RevealPair> arm_reveal_pair(platform::Shell& shell, const std::string& splash_label,
                                            const std::string& main_label) {
    auto made = std::make_shared<RevealPair>(splash_label, main_label);
    {
        const auto pairs = shell.states().get_or_emplace<RevealPairs>();
        const std::lock_guard lock(pairs->mutex);
        pairs->by_main[main_label] = made;
    }
    // The listeners hold the pair weakly: the registry keeps it.
    const std::weak_ptr<RevealPair> weak = made;
    shell.listen_window(splash_label, "splashscreen-loaded", [&shell, weak](const platform::PageEvent&) {
        const auto pair = weak.lock();
        if (!pair) return;
        bool first_report = false;
        std::optional<std::string> status;
        std::function<void()> rendered;
        {
            const std::lock_guard lock(pair->mutex);
            first_report = !pair->splash_page_loaded;
            pair->splash_page_loaded = true;
            status = pair->setup_status;
            rendered = std::exchange(pair->on_rendered, nullptr);
        }
        if (first_report) say("✅ Splash screen fully rendered, starting 5 second display timer");
        // The main page's turn: the loading page is on screen, so the web engine may work on it.
        shell.load_page(pair->main_label);
        if (status) shell.emit_to(pair->splash_label, "setup-status", core::Json(*status));
        if (rendered) rendered();
    });
    shell.listen_window(main_label, "main-page-loaded", [&shell, weak](const platform::PageEvent&) {
        const auto pair = weak.lock();
        if (!pair) return;
        bool resend = false;
        {
            const std::lock_guard lock(pair->mutex);
            pair->main_page_loaded = true;
            resend = pair->splash_complete_sent && !pair->shown;
        }
        if (resend) shell.emit_to(pair->main_label, "splash-complete", core::Json());
    });
    return made;
}

void install_page_handshakes(platform::Shell& shell) { (void)start_pair(shell); }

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

void reveal_new_instance(platform::AppHandle app, std::shared_ptr<RevealPair> pair, SplashTimings timings) {
    when_splash_rendered(app, pair, timings.handshake_timeout, [app, pair, timings] {
        say("⏱️ Displaying splash screen for 5 seconds...");
        app.runtime().timers().after(timings.minimum_display, [app, pair] {
            platform::Shell& shell = app.shell();
            say("📡 Emitting splash-complete event to main window");
            if (!shell.has_window(pair->main_label)) {
                core::print_error_line("Error emitting splash-complete event: window " + pair->main_label + " not found");
                return;
            }
            emit_splash_complete(shell, *pair);
            say("✅ Splash-complete event emitted successfully");
            // The new page asks for the same reveal when it gets "splash-complete"; a window
            // whose page never asks shows anyway.
            (void)reveal_further_window(app, pair);
        });
    });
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
