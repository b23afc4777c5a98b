// Upkeep of the advertisement cache, without the network: dropping adverts older than a number of
// days (and their media files), the cache's figures, and the page address of a cached file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/ads/ads_services.h"

namespace handlers::ads {

// "No cache directory found" / "No cache file found" (successes) when there is nothing to clean;
// else drops every advert cached before now − days_old × 86400, deletes its media file, rewrites
// the cache file and answers "Cleaned up <files deleted> old cached ads". Holds the writer lock.
core::Result<std::string> cleanup_old_cache_body(const AdsContext& context, uint64_t days_old);

// The figures as compact JSON: {"cached_ads","total_size","last_updated","cache_age_hours","ads"},
// or the four zeros without "ads" when there is no cache file.
core::Result<std::string> get_ads_cache_info_body(const AdsContext& context);

// The asset address "dozezaviv://localhost/ads_cache/<local_path>" of a cached media file:
// "Invalid cached file name" for a name that is not one plain file name, "Cached file not found"
// when no such file exists.
core::Result<std::string> get_local_ad_url_body(const AdsContext& context, std::string_view local_path);

}  // namespace handlers::ads
