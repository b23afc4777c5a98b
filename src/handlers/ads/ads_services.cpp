// Settings of the advertisement feature, and the stand-in probe and location lookup used until
// the backend client's probe and the location service are wired in.
#include "handlers/ads/ads_services.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "net/body_text.h"
#include "net/http_client.h"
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

// A member of the lookup's answer as text: a string without quotes, anything else as compact
// JSON, "null" when missing or null.
std::string member_text(const core::Json& json, std::string_view name) {
    if (!json.is_object()) return "null";
    const auto it = json.find(name);
    if (it == json.end() || it->is_null()) return "null";
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

core::Result<bool> probe_stand_in() {
    net::Request request;
    request.method = net::Method::head;
    request.url = env_text("DOZEZAVIV_CONNECTIVITY_PROBE_URL").value_or("https://clients3.google.com/generate_204");
    request.timeouts.total = std::chrono::milliseconds(5000);
    const net::HttpResult<net::Response> reply = net::send(request);
    return reply && reply->success();
}

core::Result<LocationText> location_stand_in() {
    net::Request request;
    request.url = "http://" + env_text("DOZEZAVIV_IP_LOOKUP_HOST").value_or("ip-api.com") + "/json/";
    request.timeouts.connect = std::chrono::milliseconds(5000);
    request.timeouts.total = std::chrono::milliseconds(10000);
    const net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) return core::fail("error");
    core::Result<core::Json> json = core::parse_json(net::body_text(*reply));
    if (!json) return core::fail("error");
    return LocationText{member_text(*json, "lat"), member_text(*json, "lon")};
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
    return AdsServices{settings_from_environment(), probe_stand_in, location_stand_in};
}

AdsContext context_for(const platform::AppHandle& app) {
    std::shared_ptr<AdsServices> registered = app.state<AdsServices>();
    AdsServices services = registered ? *registered : default_ads_services();
    core::Result<std::filesystem::path> data_dir = app.data_dir();
    if (!data_dir) data_dir = core::fail("Failed to get app data directory");
    return AdsContext{std::move(services), std::move(data_dir)};
}

}  // namespace handlers::ads
