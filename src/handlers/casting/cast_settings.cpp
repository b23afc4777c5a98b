// Reading the casting settings from the environment.
#include "handlers/casting/cast_settings.h"

#include <charconv>
#include <cstdlib>

namespace handlers::casting {
namespace {

std::optional<std::string> setting(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The setting as a whole number from `low` to `high`; the fallback when unset or out of range.
long long number_setting(std::string_view variable, long long low, long long high, long long fallback) {
    const std::optional<std::string> text = setting(variable);
    if (!text) return fallback;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value < low || value > high) return fallback;
    return value;
}

constexpr long long kMaxIdleMs = 24LL * 60 * 60 * 1000;

}  // namespace

std::string ssdp_address() { return setting(kSsdpAddressVariable).value_or(std::string(kDefaultSsdpAddress)); }

int ssdp_port() { return static_cast<int>(number_setting(kSsdpPortVariable, 1, 65535, kDefaultSsdpPort)); }

std::chrono::milliseconds scan_idle() {
    return std::chrono::milliseconds(number_setting(kScanIdleVariable, 1, kMaxIdleMs, kDefaultScanIdle.count()));
}

std::chrono::milliseconds select_idle() {
    return std::chrono::milliseconds(number_setting(kSelectIdleVariable, 1, kMaxIdleMs, kDefaultSelectIdle.count()));
}

std::optional<std::string> lan_address_setting() { return setting(kLanAddressVariable); }

std::optional<std::string> lan_interface_setting() { return setting(kLanInterfaceVariable); }

int cast_port() { return static_cast<int>(number_setting(kCastPortVariable, 0, 65535, kDefaultCastPort)); }

}  // namespace handlers::casting
