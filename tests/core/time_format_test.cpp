/*
 * Formats fixed moments with core::format_time and compares the text, covering fractions of a
 * second, the local time zone and times before 1970.
 */
#include "core/time_format.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// 2025-03-01 14:05:09.123456789 UTC
const system_clock::time_point kWhen =
    sys_days{year{2025} / 3 / 1} + hours{14} + minutes{5} + seconds{9} + nanoseconds{123456789};

TEST(TimeFormat, RendersPatternsWithFractionsInUtc) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // Fractions are cut, not rounded: six digits of .123456789 give .123456, where rounding would
    // give .123457. The fraction brings its own dot.
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S%.3f", "2025-03-01 14:05:09.123"},
        {"%Y-%m-%dT%H:%M:%S%.6fZ", "2025-03-01T14:05:09.123456Z"},
        {"%H:%M:%S%.9f", "14:05:09.123456789"},
        {"100%% %.1f", "100% .1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::format_time(kWhen, c.pattern, core::Zone::Utc), c.expected) << c.pattern;
}

TEST(TimeFormat, LocalTimeFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards `old` only tells
    // whether TZ was set.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    ::tzset();
    EXPECT_EQ(core::format_time(kWhen, core::kTimestampMs, core::Zone::Local), "2025-03-01 16:05:09.123");
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

TEST(TimeFormat, TimesBeforeTheEpochKeepAPositiveFraction) {
    // Minus 250 ms has to round down to second -1 with 750 ms left over, hence 23:59:59.750.
    const auto before = system_clock::time_point{} - milliseconds{250};
    EXPECT_EQ(core::format_time(before, core::kTimestampMs, core::Zone::Utc), "1969-12-31 23:59:59.750");
}

}  // namespace
