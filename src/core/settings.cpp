// Reading settings from the environment, with one warning per unreadable value.
#include "core/settings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/text.h"

namespace core::settings {
namespace {

constexpr std::string_view kLogTarget = "DozezaViv::settings";

// Warns about `name` unless this value of it was warned about already. The value is kept only to
// recognise it again; it is never written anywhere.
void warn_once(std::string_view name, const std::string& value, std::string_view problem) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> warned;
    {
        const std::scoped_lock lock(mutex);
        if (!warned.emplace(std::string(name), value).second) return;
    }
    log::warn(kLogTarget, fmt::format("Setting {} {}; using its default", name, problem));
}

}  // namespace

std::optional<std::string> text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string text(std::string_view name, std::string_view fallback) {
    return text(name).value_or(std::string(fallback));
}

std::string address(std::string_view name, std::string_view fallback) {
    std::string value = text(name).value_or("");
    while (value.ends_with('/')) value.pop_back();
    return value.empty() ? std::string(fallback) : value;
}

std::uint64_t whole_number(std::string_view name, std::uint64_t fallback, std::uint64_t low, std::uint64_t high) {
    const std::optional<std::string> value = text(name);
    if (!value) return fallback;
    std::uint64_t number = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || stop != end || number < low || number > high) {
        // from_chars also refuses a sign, blanks and a fraction: none is a whole number here.
        warn_once(name, *value, fmt::format("is not a whole number from {} to {}", low, high));
        return fallback;
    }
    return number;
}

bool flag(std::string_view name, bool fallback) {
    const std::optional<std::string> value = text(name);
    if (!value) return fallback;
    const std::string lowered = ascii_lower(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    warn_once(name, *value, "is not a flag (true or false)");
    return fallback;
}

}  // namespace core::settings
