// The account owner's commands: sign-in and the secure backend calls, account storage on the
// device, adverts and feedback, in list order.
#include <filesystem>
#include <string>

#include "handlers/account/account_storage.h"
#include "handlers/account/model_selection.h"
#include "handlers/account/setup_and_profile.h"
#include "handlers/ads/ads_commands.h"
#include "handlers/api/account_services.h"
#include "handlers/api/ip_location.h"
#include "handlers/api/secure_api.h"
#include "handlers/api/sso_signin.h"
#include "handlers/api/system_config.h"
#include "handlers/feedback/feedback_commands.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"
#include "main/owner_hooks.h"

namespace app {
namespace {

namespace account = handlers::account;
namespace api = handlers::api;

// upload_bundle: the unpacked bundle is indexed by the projects owner's hook, which setup
// registers with the owner hooks (none before setup has run).
core::Result<std::string> upload_bundle(platform::AppHandle app, const std::string& bundle_path) {
    return account::upload_bundle(app, bundle_path, [app]() -> secure_store::BundleIndexer {
        const auto hooks = app.states().get<OwnerHooks>();
        if (!hooks || !hooks->index_bundle_folder) return nullptr;
        return [app, hook = hooks->index_bundle_folder](const std::filesystem::path& folder) {
            hook(folder.string(), app);
        };
    });
}

}  // namespace

std::vector<CommandEntry> account_commands() {
    return {
        command<&api::get_app_location>("get_app_location"),
        command<&account::get_system_config>("get_system_config"),
        command<&api::get_system_config_api>("get_system_config_api"),
        command<&api::get_user_grids>("get_user_grids"),
        command<&account::get_setup_complete_state>("get_setup_complete_state"),
        command<&api::save_user_data>("save_user_data", "email", "fullname", "dob", "country",
                                      "phone"),
        command<&handlers::ads::fetch_ads>("fetch_ads"),
        command<&handlers::ads::test_ads_api_direct_command>("test_ads_api_direct"),
        command<&handlers::ads::track_ad_impression_command>("track_ad_impression", "adId", "visitRegisterUrl"),
        command<&api::check_internet_connection>("check_internet_connection"),
        command<&handlers::ads::get_cached_ads>("get_cached_ads"),
        command<&handlers::ads::download_and_cache_ads>("download_and_cache_ads"),
        command<&handlers::ads::get_local_ad_url>("get_local_ad_url", "localPath"),
        command<&handlers::ads::track_ad_impression_if_online_command>("track_ad_impression_if_online", "adId", "visitRegisterUrl"),
        command<&handlers::ads::cleanup_old_cache>("cleanup_old_cache", "daysOld"),
        command<&handlers::ads::background_sync_ads>("background_sync_ads"),
        command<&handlers::ads::force_refresh_ads>("force_refresh_ads"),
        command<&handlers::ads::get_ads_cache_info>("get_ads_cache_info"),
        command<&account::get_selected_ai_model>("get_selected_ai_model"),
        command<&upload_bundle>("upload_bundle", "bundlePath"),
        command<&api::get_user_data>("get_user_data"),
        command<&api::open_velnor_signin_window>("open_velnor_signin_window", "language",
                                                 "theme"),
        command<&api::handle_sso_auth>("handle_sso_auth", "authData"),
        command<&api::check_sso_window_status>("check_sso_window_status"),
        command<&api::close_sso_window>("close_sso_window"),
        command<&handlers::feedback::start_feedback_recording>("start_feedback_recording", "sessionId"),
        command<&handlers::feedback::capture_feedback_screenshot>("capture_feedback_screenshot", "sessionId"),
        command<&handlers::feedback::capture_single_screenshot>("capture_single_screenshot"),
        command<&handlers::feedback::submit_feedback>("submit_feedback", "feedbackData"),
        command<&handlers::feedback::stop_feedback_recording>("stop_feedback_recording", "sessionId"),
        command<&handlers::feedback::get_feedback_session_info>("get_feedback_session_info", "sessionId"),
        command<&api::secure_api_call>("secure_api_call", "request"),
        command<&api::get_user_profile_secure>("get_user_profile_secure", "licenseKey"),
        command<&account::save_duzive_profile>("save_duzive_profile", "profileJson"),
        command<&account::get_duzive_profile>("get_duzive_profile"),
        command<&api::get_openrouter_key_secure>("get_openrouter_key_secure", "licenseKey",
                                                 "userEmail", "deviceFingerprint", "appId"),
        command<&api::get_openrouter_usage_secure>("get_openrouter_usage_secure", "licenseKey",
                                                   "userEmail"),
        command<&api::validate_coupon_secure>("validate_coupon_secure", "licenseKey",
                                              "couponCode"),
        command<&api::redeem_coupon_secure>("redeem_coupon_secure", "licenseKey", "userEmail",
                                            "couponCode"),
        command<&api::check_credit_balance_secure>("check_credit_balance_secure", "licenseKey",
                                                   "userEmail"),
        command<&api::log_image_usage_secure>("log_image_usage_secure", "licenseKey",
                                              "userEmail", "usageData"),
        command<&api::get_guardians_secure>("get_guardians_secure", "licenseKey"),
        command<&api::get_guardians_by_student_secure>("get_guardians_by_student_secure",
                                                       "licenseKey", "studentId"),
        command<&api::add_guardian_secure>("add_guardian_secure", "licenseKey",
                                           "guardianData"),
        command<&api::update_guardian_secure>("update_guardian_secure", "licenseKey",
                                              "guardianId", "guardianData"),
        command<&api::delete_guardian_secure>("delete_guardian_secure", "licenseKey",
                                              "guardianId"),
        command<&account::get_secure_session_info>("get_secure_session_info"),
        command<&account::logout_secure_session>("logout_secure_session"),
        command<&account::check_session_validity>("check_session_validity"),
        command<&account::get_machine_id>("get_machine_id"),
        command<&account::migrate_to_secure_session>("migrate_to_secure_session"),
        command<&account::encrypt_json_file_command>("encrypt_json_file_command", "filename", "data"),
        command<&account::decrypt_json_file_command>("decrypt_json_file_command", "filename"),
        command<&account::delete_encrypted_file_command>("delete_encrypted_file_command", "filename"),
    };
}

}  // namespace app
