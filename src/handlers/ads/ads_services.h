// What the advertisement bodies need from outside themselves: their settings (every address,
// time-out and limit), the connectivity probe, the location lookup and the data folder. Bodies
// take an AdsContext, so tests hand them fakes and fake servers on 127.0.0.1.
//
// By default the probe is the backend client's connectivity probe and the lookup the IP location
// service (handlers/api), with their settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::ads {

struct AdsSettings {
    // Scheme and host of the advertisement server; the feed is POST <ads_server>/ads/get.
    std::string ads_server = "https://ads.duzive.app";
    std::chrono::milliseconds feed_timeout{10000};      // the whole feed request
    std::chrono::milliseconds connect_timeout{10000};   // connecting, for every request
    std::chrono::milliseconds media_timeout{30000};     // one media download
    std::chrono::milliseconds impression_timeout{30000};
    // Caps that keep a hostile or broken feed from filling memory or the disk: the feed's body
    // (a larger one is refused whole), the adverts one synchronisation keeps (the first of the
    // feed), one media file (a larger one is not downloaded) and the cache's media files together.
    uint64_t max_feed_bytes = uint64_t{4} * 1024 * 1024;
    uint64_t max_ads_per_sync = 50;
    uint64_t max_media_bytes = uint64_t{100} * 1024 * 1024;
    uint64_t max_cache_bytes = uint64_t{200} * 1024 * 1024;
    // The fixed position of the diagnostic request.
    double test_latitude = 52.52;
    double test_longitude = 13.405;

    // The settings from the environment (see core/settings.h), each falling back to the default
    // above: DOZEZAVIV_ADS_SERVER_URL, DOZEZAVIV_ADS_FEED_TIMEOUT_MS, DOZEZAVIV_ADS_CONNECT_TIMEOUT_MS,
    // DOZEZAVIV_ADS_MEDIA_TIMEOUT_MS, DOZEZAVIV_ADS_IMPRESSION_TIMEOUT_MS (positive milliseconds),
    // DOZEZAVIV_ADS_FEED_MAX_BYTES, DOZEZAVIV_ADS_MEDIA_MAX_BYTES, DOZEZAVIV_ADS_CACHE_MAX_BYTES
    // (positive byte counts), DOZEZAVIV_ADS_MAX_PER_SYNC (a positive count).
    static AdsSettings from_environment();
};

// The coordinates of the location lookup as texts ("52.5"; "null" when the service sent none).
struct LocationText {
    std::string latitude;
    std::string longitude;
};

// True online, false offline, or an error text.
using ConnectivityProbe = std::function<core::Result<bool>()>;
// The machine's approximate place, or the lookup's error text.
using LocationLookup = std::function<core::Result<LocationText>()>;

struct AdsServices {
    AdsSettings settings;
    ConnectivityProbe probe;
    LocationLookup location;
};

struct AdsContext {
    AdsServices services;
    core::Result<std::filesystem::path> data_dir;  // the application data directory
};

// The settings above with api::probe_connectivity (DOZEZAVIV_PROBE_URL) and api::fetch_ip_location
// (DOZEZAVIV_LOCATION_HOST, within DOZEZAVIV_LOCATION_TIMEOUT_MS).
AdsServices default_ads_services();

// The context of a command: the AdsServices registered as a managed state when there is one
// (tests register fakes), else the defaults; the data folder from the shell's path service.
AdsContext context_for(const platform::AppHandle& app);

}  // namespace handlers::ads
