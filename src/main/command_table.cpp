// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name, owner, kind and keys to its function. A
// command of the list that is not here answers "command {name} not found" until its owner adds
// its line at its position.
#include "main/command_binder.h"
#include "handlers/kill_server/kill_server.h"
#include "handlers/media/media.h"
#include "handlers/notifications/notifications.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/open_commands.h"
#include "main/splash.h"
#include "main/temp_files.h"

namespace app {

std::vector<CommandEntry> product_commands() {
    namespace media = handlers::media;
    namespace notifications = handlers::notifications;
    return {
        command<&open_duzivecode_app>("open_duzivecode_app", Owner::AppShell, kSync),
        command<&open_duzivefilm_app>("open_duzivefilm_app", Owner::AppShell, kSync),
        command<&notifications::send_notification>("send_notification", Owner::AppShell, kAsync, "title", "body", "sound"),
        command<&quit_app>("quit_app", Owner::AppShell, kAsync),
        command<&open_url>("open_url", Owner::AppShell, kAsync, "url"),
        command<&handlers::kill_server::kill_server>("kill_server", Owner::AppShell, kAsync),
        command<&get_app_data_dir>("get_app_data_dir", Owner::AppShell, kSync),
        command<&media::list_audio_files>("list_audio_files", Owner::AppShell, kSync, "directory"),
        command<&notifications::show_notification>("show_notification", Owner::AppShell, kAsync, "title", "body"),
        command<&media::check_media_permissions>("check_media_permissions", Owner::AppShell, kAsync),
        command<&media::request_media_permissions>("request_media_permissions", Owner::AppShell, kAsync),
        command<&notifications::play_notification_sound>("play_notification_sound", Owner::AppShell, kAsync, "soundFile"),
        command<&show_main_window_when_ready>("show_main_window_when_ready", Owner::AppShell, kAsync),
    };
}

}  // namespace app
