// Reading the app's settings: environment variables, read afresh at each call so that a test or an
// installation can change them at any time. An unset or empty setting gives its default silently;
// a value that cannot be read (not a number, out of range, not a flag) gives one warning record
// naming the setting (never its value: a setting may hold a secret) and then the default. The
// warning is written once per setting and value, however often the setting is read.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace core::settings {

// The setting as it is, or nothing when unset or empty.
std::optional<std::string> text(std::string_view name);
std::string text(std::string_view name, std::string_view fallback);

// An address (a URL or a host): the text with any trailing "/" removed; the fallback when the
// setting is unset, empty or nothing but "/".
std::string address(std::string_view name, std::string_view fallback);

// A whole number written in decimal digits only, from `low` to `high`.
std::uint64_t whole_number(std::string_view name, std::uint64_t fallback, std::uint64_t low = 0,
                           std::uint64_t high = std::numeric_limits<std::uint64_t>::max());

// A duration written as a whole number of the unit of `Duration` (milliseconds, seconds), from
// `low` to `high`.
template <class Duration>
Duration duration(std::string_view name, Duration fallback, Duration low = Duration(1),
                  Duration high = Duration::max()) {
    return Duration(static_cast<typename Duration::rep>(
        whole_number(name, static_cast<std::uint64_t>(fallback.count()), static_cast<std::uint64_t>(low.count()),
                     static_cast<std::uint64_t>(high.count()))));
}

// A flag: "1", "true", "yes" or "on" is true; "0", "false", "no" or "off" is false (any letter case).
bool flag(std::string_view name, bool fallback);

}  // namespace core::settings
