// Reading the account services' settings from the environment.
#include "handlers/api/service_settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace handlers::api {
namespace {

std::optional<std::string> setting(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string address_setting(std::string_view variable, std::string_view fallback) {
    std::string value = setting(variable).value_or(std::string(fallback));
    while (value.ends_with('/')) value.pop_back();
    return value;
}

long long count_setting(std::string_view variable, long long fallback) {
    const std::optional<std::string> text = setting(variable);
    if (!text) return fallback;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value <= 0) return fallback;
    return value;
}

}  // namespace

std::string backend_base_url() { return address_setting(kBackendUrlVariable, kDefaultBackendUrl); }
std::string signin_portal_url() { return address_setting(kSigninPortalVariable, kDefaultSigninPortal); }
std::string probe_url() { return address_setting(kProbeUrlVariable, kDefaultProbeUrl); }
std::string location_host() { return address_setting(kLocationHostVariable, kDefaultLocationHost); }

std::chrono::milliseconds probe_timeout() {
    return std::chrono::milliseconds(count_setting(kProbeTimeoutVariable, kDefaultProbeTimeout.count()));
}

std::chrono::milliseconds location_timeout() {
    return std::chrono::milliseconds(count_setting(kLocationTimeoutVariable, kDefaultLocationTimeout.count()));
}

net::Timeouts backend_timeouts() {
    net::Timeouts timeouts;
    timeouts.connect =
        std::chrono::milliseconds(count_setting(kBackendConnectTimeoutVariable, kDefaultBackendConnectTimeout.count()));
    timeouts.low_speed_time =
        std::chrono::seconds(count_setting(kBackendLowSpeedVariable, kDefaultBackendLowSpeed.count()));
    timeouts.low_speed_bytes = 1;
    return timeouts;
}

}  // namespace handlers::api
