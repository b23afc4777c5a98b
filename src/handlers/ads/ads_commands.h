// The advertisement commands as the command table binds them: each takes the running application,
// builds its context (settings, probe, location lookup, data folder) and runs its body.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::ads {

core::Result<std::string> fetch_ads(platform::AppHandle app);
core::Result<std::string> test_ads_api_direct_command(platform::AppHandle app);
core::Result<std::string> track_ad_impression_command(platform::AppHandle app, std::string ad_id,
                                                      std::string visit_register_url);
core::Result<std::string> get_cached_ads(platform::AppHandle app);
core::Result<std::string> download_and_cache_ads(platform::AppHandle app);
core::Result<std::string> get_local_ad_url(platform::AppHandle app, std::string local_path);
core::Result<std::string> track_ad_impression_if_online_command(platform::AppHandle app, std::string ad_id,
                                                                std::string visit_register_url);
core::Result<std::string> cleanup_old_cache(platform::AppHandle app, uint64_t days_old);
std::string background_sync_ads(platform::AppHandle app);
core::Result<std::string> force_refresh_ads(platform::AppHandle app);
core::Result<std::string> get_ads_cache_info(platform::AppHandle app);

}  // namespace handlers::ads
