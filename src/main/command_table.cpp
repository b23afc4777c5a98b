// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name, owner, kind and keys to its function. A
// command of the list that is not here answers "command {name} not found" until its owner adds
// its line at its position.
#include "main/command_binder.h"
#include "handlers/api/account_services.h"
#include "handlers/api/ip_location.h"
#include "handlers/api/secure_api.h"
#include "handlers/api/sso_signin.h"
#include "handlers/api/system_config.h"
#include "main/account_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/splash.h"
#include "main/temp_files.h"
#include "secure_store/account_key.h"
#include "secure_store/local_state.h"

namespace app {

namespace api = handlers::api;

std::vector<CommandEntry> product_commands() {
    return {
        command<&api::get_app_location>("get_app_location", Owner::Account, kSync),
        command<&get_system_config>("get_system_config", Owner::Account, kSync),
        command<&api::get_system_config_api>("get_system_config_api", Owner::Account, kAsync),
        command<&api::get_user_grids>("get_user_grids", Owner::Account, kAsync),
        command<&secure_store::get_setup_complete_state>("get_setup_complete_state", Owner::Account, kSync),
        command<&quit_app>("quit_app", Owner::AppShell, kAsync),
        command<&api::save_user_data>("save_user_data", Owner::Account, kAsync, "email", "fullname", "dob", "country",
                                      "phone"),
        command<&api::check_internet_connection>("check_internet_connection", Owner::Account, kAsync),
        command<&secure_store::get_selected_ai_model>("get_selected_ai_model", Owner::Account, kAsync),
        command<&get_app_data_dir>("get_app_data_dir", Owner::AppShell, kSync),
        command<&upload_bundle>("upload_bundle", Owner::Account, kAsync, "bundlePath"),
        command<&api::get_user_data>("get_user_data", Owner::Account, kSync),
        command<&api::open_velnor_signin_window>("open_velnor_signin_window", Owner::Account, kAsync, "language",
                                                 "theme"),
        command<&api::handle_sso_auth>("handle_sso_auth", Owner::Account, kAsync, "authData"),
        command<&api::check_sso_window_status>("check_sso_window_status", Owner::Account, kAsync),
        command<&api::close_sso_window>("close_sso_window", Owner::Account, kAsync),
        command<&show_main_window_when_ready>("show_main_window_when_ready", Owner::AppShell, kAsync),
        command<&api::secure_api_call>("secure_api_call", Owner::Account, kAsync, "request"),
        command<&api::get_user_profile_secure>("get_user_profile_secure", Owner::Account, kAsync, "licenseKey"),
        command<&secure_store::save_duzive_profile>("save_duzive_profile", Owner::Account, kSync, "profileJson"),
        command<&secure_store::get_duzive_profile>("get_duzive_profile", Owner::Account, kSync),
        command<&api::get_openrouter_key_secure>("get_openrouter_key_secure", Owner::Account, kAsync, "licenseKey",
                                                 "userEmail", "deviceFingerprint", "appId"),
        command<&api::get_openrouter_usage_secure>("get_openrouter_usage_secure", Owner::Account, kAsync, "licenseKey",
                                                   "userEmail"),
        command<&api::validate_coupon_secure>("validate_coupon_secure", Owner::Account, kAsync, "licenseKey",
                                              "couponCode"),
        command<&api::redeem_coupon_secure>("redeem_coupon_secure", Owner::Account, kAsync, "licenseKey", "userEmail",
                                            "couponCode"),
        command<&api::check_credit_balance_secure>("check_credit_balance_secure", Owner::Account, kAsync, "licenseKey",
                                                   "userEmail"),
        command<&api::log_image_usage_secure>("log_image_usage_secure", Owner::Account, kAsync, "licenseKey",
                                              "userEmail", "usageData"),
        command<&api::get_guardians_secure>("get_guardians_secure", Owner::Account, kAsync, "licenseKey"),
        command<&api::get_guardians_by_student_secure>("get_guardians_by_student_secure", Owner::Account, kAsync,
                                                       "licenseKey", "studentId"),
        command<&api::add_guardian_secure>("add_guardian_secure", Owner::Account, kAsync, "licenseKey",
                                           "guardianData"),
        command<&api::update_guardian_secure>("update_guardian_secure", Owner::Account, kAsync, "licenseKey",
                                              "guardianId", "guardianData"),
        command<&api::delete_guardian_secure>("delete_guardian_secure", Owner::Account, kAsync, "licenseKey",
                                              "guardianId"),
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
