// The loading window and the reveal of the main window: the application initialisation task, the
// "splashscreen-loaded" handshake, "splash-complete", the fallback, show_main_window_when_ready,
// and the main window's close and focus handling.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "main/owner_hooks.h"
#include "platform/shell.h"

namespace app {

// A shared flag, false; registered at start-up. Nothing reads or changes it.
struct SplashscreenState {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// True while the main window has focus; screen time reads it.
struct WindowFocusState {
    std::mutex mutex;
    bool focused = true;
};

// The waits of the reveal; tests scale them down.
struct SplashTimings {
    std::chrono::milliseconds handshake_timeout{10000};
    std::chrono::milliseconds minimum_display{5000};
    std::chrono::milliseconds fallback_delay{10000};
    std::chrono::milliseconds cleanup_delay{2000};
};

// True once show_main_window_adaptive has shown the main window. The app never sets it back;
// tests that start the reveal again do, with forget_main_window_shown.
bool main_window_shown();
void forget_main_window_shown();

// Shows, fits and focuses the main window, makes it opaque and closes the loading window.
// "Main window shown successfully", or "Main window not found", "Failed to show main window: ...".
core::Result<std::string> show_main_window_adaptive(platform::AppHandle app);

// The command show_main_window_when_ready.
core::Result<std::string> show_main_window_when_ready(platform::AppHandle app);

// The application initialisation task (runs on the runtime): sizing, setup state, first-run setup,
// the handshake, the minimum display, "splash-complete", then the fallback and clean-up tasks.
void run_app_initialization(platform::AppHandle app, OwnerHooks hooks, SplashTimings timings = {});

// The handshakes between the two start pages, installed by setup before the initialisation runs:
// - "setup-status" goes to the main window and to the loading page, which shows first-run
//   progress; once the loading page reports "splashscreen-loaded" it is sent the latest status
//   again (it may have loaded after it was sent), and the main window's page is loaded then.
// - The main page reports "main-page-loaded"; if "splash-complete" went out before, it is sent
//   again. A loaded main page reports "main-window-painted" after its first frame on screen, and
//   only then does the loading window close (or after kSplashCloseLimit), so no unpainted main
//   window ever shows.
void install_page_handshakes(platform::Shell& shell);
inline constexpr std::chrono::milliseconds kSplashCloseLimit{3000};

// The system asks the running application to come forward (a second launch, the launcher): the
// main window shows and takes focus; during start-up the loading window comes forward instead.
void handle_activation(platform::AppHandle app);

// The main window's handler: a close request hides the window instead; focus changes go to `focus`.
void install_main_window_handler(platform::Shell& shell, std::shared_ptr<WindowFocusState> focus);

// For a main window built again: close requests hide it. Handlers follow the label, so when setup's
// handler is installed it already does this and nothing more is registered; the main window never
// has two close handlers.
void install_rebuilt_main_window_handler(platform::Shell& shell);

// Waits for a loading page's "splashscreen-loaded": armed before its window is built, so a page
// that loads at once is not missed; `wait` waits at most the time-out.
class SplashRendered {
public:
    SplashRendered(platform::Shell& shell, const std::string& splash_label);
    SplashRendered(const SplashRendered&) = delete;
    SplashRendered& operator=(const SplashRendered&) = delete;
    ~SplashRendered();
    void wait(std::chrono::milliseconds timeout);

private:
    struct Slot;
    platform::Shell& shell_;
    std::shared_ptr<Slot> slot_;
    platform::ListenerId listener_ = 0;
};

// The reveal of a further main window and its loading window: the loading handshake (at most the
// handshake time-out), the minimum display, "splash-complete" to the new window, then the loading
// window closes and the new window shows, centred. It neither reads nor sets main_window_shown.
void reveal_new_instance(platform::AppHandle app, std::shared_ptr<SplashRendered> rendered,
                         const std::string& splash_label, const std::string& window_label,
                         SplashTimings timings = {});

}  // namespace app
