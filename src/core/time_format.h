// Formatting points in time as text, in local time or UTC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace core {

enum class Zone { Local, Utc };

// The format of stored and logged timestamps: "2025-03-01 14:05:09.123".
inline constexpr std::string_view kTimestampMs = "%Y-%m-%d %H:%M:%S%.3f";

// strftime patterns plus "%.Nf" (N = 1..9): a dot and the first N digits of the fraction of the second.
std::string format_time(std::chrono::system_clock::time_point when, std::string_view pattern, Zone zone);

// The current time in kTimestampMs form.
std::string now_timestamp_ms(Zone zone = Zone::Local);

}  // namespace core
