// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name, owner, kind and keys to its function. A
// command of the list that is not here answers "command {name} not found" until its owner adds
// its line at its position.
#include "main/command_binder.h"
#include "handlers/ads/ads_commands.h"
#include "handlers/feedback/feedback_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/splash.h"
#include "main/temp_files.h"

namespace app {

std::vector<CommandEntry> product_commands() {
    return {
        command<&quit_app>("quit_app", Owner::AppShell, kAsync),
        command<&handlers::ads::fetch_ads>("fetch_ads", Owner::Account, kAsync),
        command<&handlers::ads::test_ads_api_direct_command>("test_ads_api_direct", Owner::Account, kAsync),
        command<&handlers::ads::track_ad_impression_command>("track_ad_impression", Owner::Account, kAsync, "adId", "visitRegisterUrl"),
        command<&handlers::ads::get_cached_ads>("get_cached_ads", Owner::Account, kAsync),
        command<&handlers::ads::download_and_cache_ads>("download_and_cache_ads", Owner::Account, kAsync),
        command<&handlers::ads::get_local_ad_url>("get_local_ad_url", Owner::Account, kAsync, "localPath"),
        command<&handlers::ads::track_ad_impression_if_online_command>("track_ad_impression_if_online", Owner::Account, kAsync, "adId", "visitRegisterUrl"),
        command<&handlers::ads::cleanup_old_cache>("cleanup_old_cache", Owner::Account, kAsync, "daysOld"),
        command<&handlers::ads::background_sync_ads>("background_sync_ads", Owner::Account, kAsync),
        command<&handlers::ads::force_refresh_ads>("force_refresh_ads", Owner::Account, kAsync),
        command<&handlers::ads::get_ads_cache_info>("get_ads_cache_info", Owner::Account, kAsync),
        command<&get_app_data_dir>("get_app_data_dir", Owner::AppShell, kSync),
        command<&handlers::feedback::start_feedback_recording>("start_feedback_recording", Owner::Account, kAsync, "sessionId"),
        command<&handlers::feedback::capture_feedback_screenshot>("capture_feedback_screenshot", Owner::Account, kAsync, "sessionId"),
        command<&handlers::feedback::capture_single_screenshot>("capture_single_screenshot", Owner::Account, kAsync),
        command<&handlers::feedback::submit_feedback>("submit_feedback", Owner::Account, kAsync, "feedbackData"),
        command<&handlers::feedback::stop_feedback_recording>("stop_feedback_recording", Owner::Account, kAsync, "sessionId"),
        command<&handlers::feedback::get_feedback_session_info>("get_feedback_session_info", Owner::Account, kAsync, "sessionId"),
        command<&show_main_window_when_ready>("show_main_window_when_ready", Owner::AppShell, kAsync),
    };
}

}  // namespace app
