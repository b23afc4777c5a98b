// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name and keys to its function; the owner and kind
// come from command_list.inc. A command of the list that is not here answers
// "command {name} not found" until its owner adds its line at its position.
#include "main/command_binder.h"
#include "main/account_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/splash.h"
#include "main/temp_files.h"
#include "secure_store/account_key.h"
#include "secure_store/local_state.h"

namespace app {

std::vector<CommandEntry> product_commands() {
    return {
        command<&get_system_config>("get_system_config"),
        command<&secure_store::get_setup_complete_state>("get_setup_complete_state"),
        command<&quit_app>("quit_app"),
        command<&secure_store::get_selected_ai_model>("get_selected_ai_model"),
        command<&get_app_data_dir>("get_app_data_dir"),
        command<&upload_bundle>("upload_bundle", "bundlePath"),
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
