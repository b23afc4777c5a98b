// The records of the advertisement feature: the feed request, one advert, the feed as the server
// sends it, the server's location echo, one cached advert and the cache document. Each reads from
// a JSON object or from an array of its members' values in table order, and writes compact JSON
// with its members in table order (absent optional members left out); the field tables that say
// so are in ad_records.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace handlers::ads {

struct AdRequest {
    double latitude = 0;
    double longitude = 0;
    std::string user_agent;  // "userAgent"
};

struct Ad {
    std::string id;
    std::string name;
    std::string type;
    std::string url;
    std::string media_url;  // "mediaUrl"
    std::optional<uint32_t> duration;
    std::string visit_register_url;
    std::string landing_url;
    std::optional<std::string> tracking_url;  // "trackingUrl"
};

struct AdLocation {
    double latitude = 0;
    double longitude = 0;
};

struct AdsResponse {
    bool success = false;
    std::vector<Ad> ads;
    AdLocation location;
    uint32_t total = 0;
    std::string timestamp;
};

struct CachedAd {
    std::string id;
    std::string name;
    std::string type;
    std::string url;
    std::string local_media_path;  // a file name inside the cache folder
    std::string original_media_url;
    std::string visit_register_url;
    std::string landing_url;
    int64_t cached_at = 0;
    uint64_t file_size = 0;
};

struct AdCache {
    std::vector<CachedAd> ads;
    int64_t last_updated = 0;
    std::string version = "1.0";
};

core::Json to_json(const AdRequest& request);
core::Json to_json(const Ad& ad);
core::Json to_json(const AdLocation& location);
core::Json to_json(const AdsResponse& response);
core::Json to_json(const CachedAd& ad);
core::Json to_json(const AdCache& cache);

// Reads a whole JSON text as a record; a member given twice anywhere is refused. The error is the
// JSON reader's text.
core::Result<AdsResponse> parse_ads_response(std::string_view text);
core::Result<AdCache> parse_ad_cache(std::string_view text);

// Compact JSON (no white space between tokens).
std::string compact(const core::Json& json);
// Two blanks per level, one member or element per line, a blank after each colon.
std::string pretty(const core::Json& json);

}  // namespace handlers::ads
