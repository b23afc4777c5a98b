// The features' managed states, ports and listeners (see feature_wiring.h).
#include "main/feature_wiring.h"

#include "db/pool.h"
#include "handlers/api/sso_signin.h"
#include "handlers/chat/rooms.h"
#include "handlers/file_share/file_share_state.h"
#include "handlers/gridpilot/gridpilot_sidecar.h"
#include "handlers/mcp/mcp_state.h"
#include "handlers/notifications/reminder_tasks.h"
#include "handlers/phone_scan/scan_server.h"
#include "handlers/screen_time/screen_time.h"
#include "handlers/screens/maximize.h"
#include "handlers/wifi/wifi_state.h"
#include "platform/file_grants.h"
#include "platform/file_reveal.h"
#include "platform/save_dialog.h"

namespace app {
namespace {

void write_stage(const StageLog& stage, const std::string& line) {
    if (stage) stage(line);
}

}  // namespace

FeatureServices headless_services() {
    FeatureServices services;
    services.save_dialog = std::make_shared<platform::ScriptedSaveDialog>();
    services.file_revealer = std::make_shared<platform::RecordingFileRevealer>();
    return services;
}

void wire_start_features(platform::Shell& shell, std::shared_ptr<db::Pool> startup_pool,
                         const FeatureServices& services) {
    platform::StateRegistry& states = shell.states();
    states.manage<db::Pool>(std::move(startup_pool));
    states.emplace<SplashscreenState>();
    states.emplace<handlers::chat::RoomState>();
    states.emplace<handlers::wifi::WifiServer>();
    states.emplace<handlers::wifi::ProcessedRequests>();
    states.emplace<handlers::file_share::FileShareServer>();
    states.emplace<platform::FileGrants>();
    states.emplace<handlers::gridpilot::GridpilotSidecar>();
    states.emplace<handlers::screens::MaximizeState>();
    states.emplace<handlers::mcp::McpState>();
    states.emplace<handlers::phone_scan::AseScanState>();
    if (services.save_dialog) states.manage<platform::SaveDialog>(services.save_dialog);
    if (services.file_revealer) states.manage<platform::FileRevealer>(services.file_revealer);

    handlers::notifications::notification_ports() = services.notification_ports;
    handlers::api::listen_for_sso_completion(shell.app());
}

std::shared_ptr<WindowFocusState> wire_setup_features(platform::Shell& shell, const std::optional<OwnerHooks>& hooks,
                                                      const StageLog& stage) {
    namespace notifications = handlers::notifications;
    namespace screen_time = handlers::screen_time;
    platform::StateRegistry& states = shell.states();
    platform::AppHandle app = shell.app();
    if (hooks) states.replace<OwnerHooks>(std::make_shared<OwnerHooks>(*hooks));  // the hooks handed to setup win

    // Reading back only what is not registered yet: a headless app was wired before a test runs
    // the setup hook on it, and the states it holds stay the ones commands see.
    // The reminders themselves are not scheduled again: a reminder lives only as long as the run
    // that set it.
    write_stage(stage, "setup: loading screen_time");
    std::shared_ptr<screen_time::ScreenTimeState> screen =
        states.get<screen_time::ScreenTimeState>() ? nullptr : screen_time::load_screen_time(app);
    write_stage(stage, "setup: screen_time loaded");
    write_stage(stage, "setup: loading saved tasks");
    std::shared_ptr<notifications::ReminderTaskState> tasks =
        states.get<notifications::ReminderTaskState>() ? nullptr : notifications::load_saved_tasks(app);
    write_stage(stage, "setup: tasks loaded");

    write_stage(stage, "setup: managing states");
    if (screen) states.manage<screen_time::ScreenTimeState>(std::move(screen));
    std::shared_ptr<WindowFocusState> focus = states.get_or_emplace<WindowFocusState>();
    if (tasks) states.manage<notifications::ReminderTaskState>(std::move(tasks));
    write_stage(stage, "setup: states managed");
    return focus;
}

void wire_features(platform::Shell& shell, std::shared_ptr<db::Pool> startup_pool, const FeatureServices& services) {
    wire_start_features(shell, std::move(startup_pool), services);
    (void)wire_setup_features(shell, std::nullopt);
}

}  // namespace app
