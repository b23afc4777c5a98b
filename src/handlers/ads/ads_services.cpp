// Settings of the advertisement feature, and its probe and location lookup: the backend client's
// connectivity probe and the IP location service.
#include "handlers/ads/ads_services.h"

#include "core/settings.h"
#include "handlers/api/ip_location.h"
#include "handlers/api/secure_api.h"
#include "handlers/api/service_settings.h"
#include "platform/shell.h"

namespace handlers::ads {
namespace {

// Supplies what the advertisement bodies need from outside: settings from the environment, a
// connectivity probe and a location lookup. context_for joins these with the data folder,
// preferring services registered with the application over the defaults. The two small adapters
// convert the api functions to the types the bodies expect.
core::Result<bool> probe() { return handlers::api::probe_connectivity(); }

// The IP location lookup's coordinates, within the location time-out setting.
core::Result<LocationText> location() {
    // The time-out is read at each lookup, not when the services are built.
    const std::chrono::milliseconds timeout = handlers::api::ServiceSettings::from_environment().location_timeout;
    core::Result<handlers::api::IpLocation> found = handlers::api::fetch_ip_location(timeout);
    if (!found) return core::fail(found.error());
    return LocationText{found->latitude, found->longitude};
}

}  // namespace

AdsSettings AdsSettings::from_environment() {
    namespace settings = core::settings;
    AdsSettings out;
    // Each setting passes its member's current value as the fallback, so the defaults are written
    // once, in the struct.
    out.ads_server = settings::address("DOZEZAVIV_ADS_SERVER_URL", out.ads_server);
    out.feed_timeout = settings::duration("DOZEZAVIV_ADS_FEED_TIMEOUT_MS", out.feed_timeout);
    out.connect_timeout = settings::duration("DOZEZAVIV_ADS_CONNECT_TIMEOUT_MS", out.connect_timeout);
    out.media_timeout = settings::duration("DOZEZAVIV_ADS_MEDIA_TIMEOUT_MS", out.media_timeout);
    out.impression_timeout = settings::duration("DOZEZAVIV_ADS_IMPRESSION_TIMEOUT_MS", out.impression_timeout);
    out.max_feed_bytes = settings::whole_number("DOZEZAVIV_ADS_FEED_MAX_BYTES", out.max_feed_bytes, 1);
    out.max_ads_per_sync = settings::whole_number("DOZEZAVIV_ADS_MAX_PER_SYNC", out.max_ads_per_sync, 1);
    out.max_media_bytes = settings::whole_number("DOZEZAVIV_ADS_MEDIA_MAX_BYTES", out.max_media_bytes, 1);
    out.max_cache_bytes = settings::whole_number("DOZEZAVIV_ADS_CACHE_MAX_BYTES", out.max_cache_bytes, 1);
    return out;
}

AdsServices default_ads_services() {
    return AdsServices{AdsSettings::from_environment(), probe, location};
}

AdsContext context_for(const platform::AppHandle& app) {
    std::shared_ptr<AdsServices> registered = app.state<AdsServices>();
    // The registered services are copied, so moving them into the context below leaves the shared
    // state intact.
    AdsServices services = registered ? *registered : default_ads_services();
    core::Result<std::filesystem::path> data_dir = app.data_dir();
    // The error stays inside the context and does not end the call, so commands that need no
    // folder still run. The shell's own cause is replaced by one fixed text.
    if (!data_dir) data_dir = core::fail("Failed to get app data directory");
    return AdsContext{std::move(services), std::move(data_dir)};
}

}  // namespace handlers::ads
