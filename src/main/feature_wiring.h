// The one list of what the features' commands need from the running application: every managed
// state, the notification ports and the listeners, registered in start-up's order. The
// application wires them with the desktop's services and HeadlessApp with headless ones, so a
// command answers the same through dozezaviv-invoke and tests as in the app.
//
// Start-up wires in two stages because the setup hook reads states back from the data folder
// between its own steps: wire_start_features before the dispatcher is installed, then
// wire_setup_features inside the setup hook. HeadlessApp runs both at once (wire_features).
// States a feature makes only when it is first used (the file index, the cast and upload servers,
// the core-collection download guard, the sign-in listener's slot) are not listed here: their
// modules make them through StateRegistry::get_or_emplace.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "handlers/notifications/notification_ports.h"
#include "main/owner_hooks.h"
#include "main/splash.h"
#include "platform/shell.h"

namespace db {
class Pool;
}

namespace platform {
class SaveDialog;
class FileRevealer;
}  // namespace platform

namespace app {

// Where commands reach the person and the desktop.
struct FeatureServices {
    // The save dialog of the export commands; null leaves it unregistered, and they answer "Save
    // dialog is not available".
    std::shared_ptr<platform::SaveDialog> save_dialog;
    // Shows a written export in the file manager; null reveals nothing.
    std::shared_ptr<platform::FileRevealer> file_revealer;
    // System notifications and sounds of reminders and backend notices; an empty member is
    // skipped (and logged) by its caller.
    handlers::notifications::NotificationPorts notification_ports;
};

// Services without a desktop: a ScriptedSaveDialog with nothing queued, so every dialog answers as
// a user who cancels (a test may queue choices on it: it is the registered SaveDialog), a
// RecordingFileRevealer, and no notification ports.
FeatureServices headless_services();

// Writes one start-up stage line (startup.log); empty writes none.
using StageLog = std::function<void(const std::string&)>;

// The first stage, before the dispatcher is installed, in this order: the start-up store pool
// (first: every store user finds it), SplashscreenState, FileGrants (the paths save dialogs
// granted), the spreadsheet sidecar's slot (GridpilotSidecar), the phone scan server's AseScanState
// (empty until a link opens), then SaveDialog and FileRevealer
// when `services` has them; the process-wide notification ports; the sign-in completion listener.
void wire_start_features(platform::Shell& shell, std::shared_ptr<db::Pool> startup_pool,
                         const FeatureServices& services);

// The setup hook's stage: `hooks` as the managed OwnerHooks when given; then screen time and the
// saved reminder tasks read back from the data folder (screen_time.json is written when missing),
// each with its stage lines, and registered as ScreenTimeState, WindowFocusState and
// ReminderTaskState between "setup: managing states" and "setup: states managed". A state
// registered already (HeadlessApp wires before a test runs the setup hook) stays as it was.
// Answers the registered WindowFocusState, which the main window's handler keeps up to date.
std::shared_ptr<WindowFocusState> wire_setup_features(platform::Shell& shell, const std::optional<OwnerHooks>& hooks,
                                                      const StageLog& stage = {});

// Both stages in order, without stage lines and without owner hooks: what HeadlessApp wires.
void wire_features(platform::Shell& shell, std::shared_ptr<db::Pool> startup_pool, const FeatureServices& services);

}  // namespace app
