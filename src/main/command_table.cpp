// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name and keys to its function; the owner and kind
// come from command_list.inc. A command of the list that is not here answers
// "command {name} not found" until its owner adds its line at its position.
#include "main/command_binder.h"
#include "handlers/kill_server/kill_server.h"
#include "handlers/media/media.h"
#include "handlers/notifications/notifications.h"
#include "main/account_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/open_commands.h"
#include "main/splash.h"
#include "main/temp_files.h"
#include "secure_store/account_key.h"
#include "secure_store/local_state.h"

namespace app {

std::vector<CommandEntry> product_commands() {
    namespace media = handlers::media;
    namespace notifications = handlers::notifications;
    return {
        command<&get_system_config>("get_system_config"),
        command<&secure_store::get_setup_complete_state>("get_setup_complete_state"),
        command<&open_duzivecode_app>("open_duzivecode_app"),
        command<&open_duzivefilm_app>("open_duzivefilm_app"),
        command<&notifications::send_notification>("send_notification", "title", "body", "sound"),
        command<&quit_app>("quit_app"),
        command<&open_url>("open_url", "url"),
        command<&secure_store::get_selected_ai_model>("get_selected_ai_model"),
        command<&handlers::kill_server::kill_server>("kill_server"),
        command<&get_app_data_dir>("get_app_data_dir"),
        command<&upload_bundle>("upload_bundle", "bundlePath"),
        command<&media::list_audio_files>("list_audio_files", "directory"),
        command<&notifications::show_notification>("show_notification", "title", "body"),
        command<&media::check_media_permissions>("check_media_permissions"),
        command<&media::request_media_permissions>("request_media_permissions"),
        command<&notifications::play_notification_sound>("play_notification_sound", "soundFile"),
        command<&show_main_window_when_ready>("show_main_window_when_ready"),
        command<&secure_store::save_duzive_profile>("save_duzive_profile", "profileJson"),
        command<&secure_store::get_duzive_profile>("get_duzive_profile"),
        command<&get_secure_session_info>("get_secure_session_info"),
        command<&logout_secure_session>("logout_secure_session"),
        command<&check_session_validity>("check_session_validity"),
        command<&get_machine_id>("get_machine_id"),
        command<&migrate_to_secure_session>("migrate_to_secure_session"),
        command<&encrypt_json_file_command>("encrypt_json_file_command", "filename", "data"),
        command<&decrypt_json_file_command>("decrypt_json_file_command", "filename"),
        command<&delete_encrypted_file_command>("delete_encrypted_file_command", "filename"),
    };
}

}  // namespace app
