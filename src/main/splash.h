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

// The command show_main_window_when_ready: reveals the main window of the pair whose main page
// asks (see RevealPair); a page of any other window reveals "main".
core::Result<std::string> show_main_window_when_ready(platform::AppHandle app, platform::Window window);

// The application initialisation task (runs on the runtime): sizing, setup state, first-run setup,
// then, driven by the loading page's report and the runtime's timers, the minimum display,
// "splash-complete", the fallback and the update clean-up.
void run_app_initialization(platform::AppHandle app, OwnerHooks hooks, SplashTimings timings = {});

// One loading window and the main window it stands in front of: their labels, the handshakes
// between their two pages and whether that main window has been revealed. The start's pair is
// "splashscreen" and "main"; each further main window "main_<id>" comes with its loading window
// "splashscreen_<id>". A pair acts on its own two windows only.
//
// The handshakes:
// - "setup-status" goes to the main window and, while the first-run setup runs, to the loading
//   page, which shows its progress; once the loading page reports "splashscreen-loaded" it is
//   sent the latest status again (it may have loaded after it was sent), and the main window's
//   page is loaded then.
// - The main page reports "main-page-loaded"; if "splash-complete" went out before and the main
//   window has not been revealed yet, it is sent again (a page reloaded after the reveal, after a
//   crash say, does not show a window the user has hidden). A loaded main page reports
//   "main-window-painted" after its first frame on screen, and only then does the loading window
//   close (or after kSplashCloseLimit), so no unpainted main window ever shows.
class RevealPair;
inline constexpr std::chrono::milliseconds kSplashCloseLimit{3000};

// Arms a pair's handshakes and registers the pair, before its windows are built so that a page
// that reports at once is not missed.
std::shared_ptr<RevealPair> arm_reveal_pair(platform::Shell& shell, const std::string& splash_label,
                                            const std::string& main_label);

// The start's pair, armed by setup before the initialisation runs.
void install_page_handshakes(platform::Shell& shell);

// The system asks the running application to come forward (a second launch, the launcher): the
// main window shows and takes focus; during start-up the loading window comes forward instead.
void handle_activation(platform::AppHandle app);

// The main window's handler: a close request hides the window instead; focus changes go to `focus`.
void install_main_window_handler(platform::Shell& shell, std::shared_ptr<WindowFocusState> focus);

// For a main window built again: close requests hide it. Handlers follow the label, so when setup's
// handler is installed it already does this and nothing more is registered; the main window never
// has two close handlers.
void install_rebuilt_main_window_handler(platform::Shell& shell);

// The reveal of a further main window and its loading window: once the loading page has reported
// (at most the handshake time-out) and the minimum display has passed, "splash-complete" goes to
// the new window, which then shows, centred, and its loading window closes once the new page has
// painted. Driven by the page's report and timers; nothing waits on a thread. It neither reads
// nor sets main_window_shown.
void reveal_new_instance(platform::AppHandle app, std::shared_ptr<RevealPair> pair, SplashTimings timings = {});

}  // namespace app
