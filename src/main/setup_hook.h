// The setup hook: run once on the UI thread after the shell has created its windows and before the
// event loop starts. Tidies model folders, starts the MCP server when enabled, announces a project
// file from the command line, installs the handler for opened documents, registers the shell's
// last managed states, initialises the store's pool, prepares the two windows and spawns the
// start-up tasks.
#pragma once

#include <string>
#include <vector>

#include "main/owner_hooks.h"
#include "main/splash.h"
#include "main/vrq_open.h"
#include "platform/shell.h"

namespace app {

struct SetupTimings {
    SplashTimings splash;
    VrqTimings vrq;
    std::chrono::milliseconds background_sync_delay{5000};
};

// The script each of our pages runs at document start: no developer-tool shortcuts (F12,
// Ctrl+Shift+I/J/C, Ctrl+U) and no context menu.
const char* page_lock_down_script();

// Readies the loading window's page to start while the store opens, rather than after it: the
// lock-down page script and the start pages' handshakes are put in place now (setup then leaves
// them as they are); the caller then loads the page (its web context, view and web process) as
// soon as the loading window has drawn its placeholder. Should the loading page report
// "splashscreen-loaded" before the main window exists, setup loads main's page. Needs the loading
// window; does nothing when it is missing or on a second call.
void prepare_early_loading_page(platform::Shell& shell);

// Stops start-up through the crash report when a start window is missing or the store cannot be
// initialised. Runs the setup stage of the feature wiring (feature_wiring.h): `hooks` reach the
// start-up tasks and are registered as a managed state, where the menu and quit_app find them.
void setup(platform::Shell& shell, const std::vector<std::string>& args, const SetupTimings& timings = {},
           OwnerHooks hooks = {});

}  // namespace app
