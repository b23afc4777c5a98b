// Settings of the advertisement feature, and its probe and location lookup: the backend client's
// connectivity probe and the IP location service.
#include "handlers/ads/ads_services.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "handlers/api/ip_location.h"
#include "handlers/api/secure_api.h"
#include "handlers/api/service_settings.h"
#include "platform/shell.h"

namespace handlers::ads {
namespace {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A positive whole number from the environment, else `fallback`.
uint64_t env_number(const char* name, uint64_t fallback) {
    const std::optional<std::string> text = env_text(name);
    if (!text) return fallback;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value == 0) return fallback;
    return value;
}

std::chrono::milliseconds env_millis(const char* name, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(env_number(name, static_cast<uint64_t>(fallback.count())));
}

core::Result<bool> probe() { return handlers::api::probe_connectivity(); }

// The IP location lookup's coordinates, within the location time-out setting.
core::Result<LocationText> location() {
    core::Result<handlers::api::IpLocation> found = handlers::api::fetch_ip_location(handlers::api::location_timeout());
    if (!found) return core::fail(found.error());
    return LocationText{found->latitude, found->longitude};
}

}  // namespace

AdsSettings settings_from_environment() {
    AdsSettings settings;
    if (std::optional<std::string> server = env_text("DOZEZAVIV_ADS_SERVER_URL")) {
        while (!server->empty() && server->back() == '/') server->pop_back();
        settings.ads_server = *server;
    }
    settings.feed_timeout = env_millis("DOZEZAVIV_ADS_FEED_TIMEOUT_MS", settings.feed_timeout);
    settings.connect_timeout = env_millis("DOZEZAVIV_ADS_CONNECT_TIMEOUT_MS", settings.connect_timeout);
    settings.media_timeout = env_millis("DOZEZAVIV_ADS_MEDIA_TIMEOUT_MS", settings.media_timeout);
    settings.impression_timeout = env_millis("DOZEZAVIV_ADS_IMPRESSION_TIMEOUT_MS", settings.impression_timeout);
    settings.max_media_bytes = env_number("DOZEZAVIV_ADS_MEDIA_MAX_BYTES", settings.max_media_bytes);
    return settings;
}

AdsServices default_ads_services() {
    return AdsServices{settings_from_environment(), probe, location};
}

AdsContext context_for(const platform::AppHandle& app) {
    std::shared_ptr<AdsServices> registered = app.state<AdsServices>();
    AdsServices services = registered ? *registered : default_ads_services();
    core::Result<std::filesystem::path> data_dir = app.data_dir();
    if (!data_dir) data_dir = core::fail("Failed to get app data directory");
    return AdsContext{std::move(services), std::move(data_dir)};
}

}  // namespace handlers::ads
