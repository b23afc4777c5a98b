// The advertisement commands: context from the application, then the body.
#include "handlers/ads/ads_commands.h"

#include "handlers/ads/ads_cache.h"
#include "handlers/ads/ads_feed.h"
#include "handlers/ads/ads_services.h"
#include "handlers/ads/ads_upkeep.h"
#include "platform/shell.h"

namespace handlers::ads {

// Turns each advertisement command into one call of its body. Each function builds a fresh context
// from the running application through context_for, so registered services and settings are looked
// up again per call and nothing is kept here between calls. Some commands pass on the whole
// context, because their bodies need the data folder; the others take only its services or
// settings. Results and error texts go back as the bodies give them.
core::Result<std::string> fetch_ads(platform::AppHandle app) { return fetch_ads_body(context_for(app).services); }

// Hands over the settings alone, so the diagnostic request runs without the connectivity probe or
// the location lookup.
core::Result<std::string> test_ads_api_direct_command(platform::AppHandle app) {
    return test_ads_api_direct(context_for(app).services.settings);
}

core::Result<std::string> track_ad_impression_command(platform::AppHandle app, std::string ad_id,
                                                      std::string visit_register_url) {
    return track_ad_impression(context_for(app).services.settings, ad_id, visit_register_url);
}

core::Result<std::string> get_cached_ads(platform::AppHandle app) { return get_cached_ads_body(context_for(app)); }

core::Result<std::string> download_and_cache_ads(platform::AppHandle app) {
    return download_and_cache_ads_body(context_for(app));
}

core::Result<std::string> get_local_ad_url(platform::AppHandle app, std::string local_path) {
    return get_local_ad_url_body(context_for(app), local_path);
}

core::Result<std::string> track_ad_impression_if_online_command(platform::AppHandle app, std::string ad_id,
                                                                std::string visit_register_url) {
    return track_ad_impression_if_online(context_for(app).services, ad_id, visit_register_url);
}

core::Result<std::string> cleanup_old_cache(platform::AppHandle app, uint64_t days_old) {
    return cleanup_old_cache_body(context_for(app), days_old);
}

// The body takes its context by value, so the detached task does not depend on this call's locals.
// It has no error channel: the answer only says that the task was started.
std::string background_sync_ads(platform::AppHandle app) {
    return background_sync_ads_body(app.runtime(), context_for(app));
}

core::Result<std::string> force_refresh_ads(platform::AppHandle app) {
    return force_refresh_ads_body(context_for(app));
}

core::Result<std::string> get_ads_cache_info(platform::AppHandle app) {
    return get_ads_cache_info_body(context_for(app));
}

}  // namespace handlers::ads
