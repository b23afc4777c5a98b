// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name, owner, kind and keys to its function. A
// command of the list that is not here answers "command {name} not found" until its owner adds
// its line at its position.
#include "main/command_binder.h"
#include "handlers/language/user_language.h"
#include "handlers/notifications/notification_poll.h"
#include "handlers/notifications/reminder_tasks.h"
#include "handlers/notifications/task_notifications.h"
#include "handlers/organizer/organizer_tasks.h"
#include "handlers/temp_files/temp_files.h"
#include "main/account_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/shell_data_commands.h"
#include "main/splash.h"
#include "main/temp_files.h"
#include "secure_store/account_key.h"
#include "secure_store/local_state.h"

namespace app {

std::vector<CommandEntry> product_commands() {
    return {
        command<&get_system_config>("get_system_config", Owner::Account, kSync),
        command<&secure_store::get_setup_complete_state>("get_setup_complete_state", Owner::Account, kSync),
        command<&handlers::notifications::check_notifications>("check_notifications", Owner::AppShell, kAsync, "licenseKey", "userType", "lastCheck"),
        command<&quit_app>("quit_app", Owner::AppShell, kAsync),
        command<&secure_store::get_selected_ai_model>("get_selected_ai_model", Owner::Account, kAsync),
        command<&get_screen_time>("get_screen_time", Owner::AppShell, kAsync, "state", "windowState"),
        command<&handlers::screen_time::update_screen_time>("update_screen_time", Owner::AppShell, kAsync, "state"),
        command<&handlers::notifications::add_task>("add_task", Owner::AppShell, kAsync, "id", "description", "dueDate", "reminder", "state"),
        command<&handlers::notifications::remove_task>("remove_task", Owner::AppShell, kAsync, "id", "state"),
        command<&get_app_data_dir>("get_app_data_dir", Owner::AppShell, kSync),
        command<&upload_bundle>("upload_bundle", Owner::Account, kAsync, "bundlePath"),
        command<&handlers::temp_files::get_temp_file_path>("get_temp_file_path", Owner::AppShell, kAsync, "prefix", "extension"),
        command<&handlers::temp_files::write_temp_file>("write_temp_file", Owner::AppShell, kAsync, "path", "content"),
        command<&handlers::temp_files::cleanup_temp_files>("cleanup_temp_files", Owner::AppShell, kAsync),
        command<&handlers::temp_files::read_temp_file>("read_temp_file", Owner::AppShell, kAsync, "path"),
        command<&handlers::temp_files::delete_temp_file>("delete_temp_file", Owner::AppShell, kAsync, "path"),
        command<&handlers::temp_files::combine_files>("combine_files", Owner::AppShell, kAsync, "sourcePaths", "targetPath"),
        command<&handlers::organizer::get_organizer_tasks>("get_organizer_tasks", Owner::AppShell, kAsync),
        command<&handlers::organizer::save_organizer_tasks>("save_organizer_tasks", Owner::AppShell, kAsync, "tasks"),
        command<&handlers::notifications::schedule_task_notification>("schedule_task_notification", Owner::AppShell, kAsync, "taskId", "title", "description", "scheduledTime", "soundFile"),
        command<&handlers::notifications::cancel_task_notification>("cancel_task_notification", Owner::AppShell, kAsync, "notificationId"),
        command<&show_main_window_when_ready>("show_main_window_when_ready", Owner::AppShell, kAsync),
        command<&handlers::language::get_user_language>("get_user_language", Owner::AppShell, kAsync),
        command<&handlers::language::set_user_language>("set_user_language", Owner::AppShell, kAsync, "language"),
        command<&secure_store::save_duzive_profile>("save_duzive_profile", Owner::Account, kSync, "profileJson"),
        command<&secure_store::get_duzive_profile>("get_duzive_profile", Owner::Account, kSync),
        command<&get_secure_session_info>("get_secure_session_info", Owner::Account, kAsync),
        command<&logout_secure_session>("logout_secure_session", Owner::Account, kAsync),
        command<&check_session_validity>("check_session_validity", Owner::Account, kAsync),
        command<&get_machine_id>("get_machine_id", Owner::Account, kAsync),
        command<&migrate_to_secure_session>("migrate_to_secure_session", Owner::Account, kAsync),
        command<&encrypt_json_file_command>("encrypt_json_file_command", Owner::Account, kAsync, "filename", "data"),
        command<&decrypt_json_file_command>("decrypt_json_file_command", Owner::Account, kAsync, "filename"),
        command<&delete_encrypted_file_command>("delete_encrypted_file_command", Owner::Account, kAsync, "filename"),
    };
}

}  // namespace app
