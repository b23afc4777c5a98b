// Text forms of stored timestamps and the lenient reader that accepts every form earlier installs
// wrote (blank or "T" separator, with or without seconds, fraction, "Z" or an offset, Julian days).
#include "db/timestamp.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fmt/format.h>

namespace db {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads between min_digits and max_digits decimal digits at `pos`.
std::optional<unsigned> read_digits(std::string_view text, std::size_t& pos, std::size_t min_digits,
                                    std::size_t max_digits) {
    std::size_t count = 0;
    unsigned value = 0;
    // The scan stops at max_digits even when more digits follow, and the surplus is left for the
    // caller's next step to refuse: "20261-04" gives the year 2026, then fails because "1" is not
    // "-". The cast to unsigned char is needed because isdigit is undefined for negative char
    // values.
    while (pos + count < text.size() && count < max_digits &&
           std::isdigit(static_cast<unsigned char>(text[pos + count])) != 0) {
        value = value * 10 + static_cast<unsigned>(text[pos + count] - '0');
        ++count;
    }
    // `pos` moves only on success, so a failed read leaves it where it was.
    if (count < min_digits) return std::nullopt;
    pos += count;
    return value;
}

// Steps over `wanted` if it is next and otherwise leaves `pos` alone, so callers can test for
// alternatives or optional parts one after another.
bool read_char(std::string_view text, std::size_t& pos, char wanted) {
    if (pos < text.size() && text[pos] == wanted) {
        ++pos;
        return true;
    }
    return false;
}

// The calendar forms: date, separator, time, optional fraction, optional zone.
std::optional<Timestamp> parse_calendar(std::string_view text) {
    std::size_t pos = 0;
    const auto year = read_digits(text, pos, 4, 4);
    if (!year || !read_char(text, pos, '-')) return std::nullopt;
    // Month and day may have one digit ("2026-4-3 10:11"), while hour, minute and second need
    // exactly two.
    const auto month = read_digits(text, pos, 1, 2);
    if (!month || !read_char(text, pos, '-')) return std::nullopt;
    const auto day = read_digits(text, pos, 1, 2);
    if (!day) return std::nullopt;
    // A date with no time after it is not accepted.
    if (!read_char(text, pos, ' ') && !read_char(text, pos, 'T')) return std::nullopt;
    const auto hour = read_digits(text, pos, 2, 2);
    if (!hour || !read_char(text, pos, ':')) return std::nullopt;
    const auto minute = read_digits(text, pos, 2, 2);
    if (!minute) return std::nullopt;

    unsigned second = 0;
    nanoseconds fraction{0};
    // A fraction is looked for only after seconds, so "10:11.5" stops at the "." and fails the
    // end-of-text check below.
    if (read_char(text, pos, ':')) {
        const auto sec = read_digits(text, pos, 2, 2);
        if (!sec) return std::nullopt;
        second = *sec;
        if (read_char(text, pos, '.')) {
            // 1 to 9 digits count; further digits are read and dropped.
            std::size_t digits = 0;
            std::int64_t nanos = 0;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
                if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
                ++digits;
                ++pos;
            }
            if (digits == 0) return std::nullopt;
            // Scales a short fraction up to nanoseconds: ".5" gives 5, then eight more tens make
            // 500000000. With nine or more digits the loop does not run.
            for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
            fraction = nanoseconds{nanos};
        }
    }

    // Zone: "Z" or "+HH:MM" / "-HH:MM", disregarded.
    if (!read_char(text, pos, 'Z') && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
        const auto off_hours = read_digits(text, pos, 2, 2);
        if (!off_hours || !read_char(text, pos, ':') || !read_digits(text, pos, 2, 2)) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                                           std::chrono::day{*day}};
    // Refuses days the month lacks, such as 2026-02-29. This must come before make_timestamp,
    // which does no checking.
    if (!date.ok()) return std::nullopt;
    return make_timestamp(static_cast<int>(*year), *month, *day, *hour, *minute, second, fraction);
}

// A plain decimal number (no white space, no hexadecimal, no infinity), as a Julian day.
std::optional<Timestamp> parse_julian(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char first = text.front();
    if (std::isdigit(static_cast<unsigned char>(first)) == 0 && first != '-' && first != '+' && first != '.') {
        return std::nullopt;
    }
    // strtod alone would skip leading blanks and take "inf", "nan" and "0x10", hence this filter
    // on the characters.
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '+' && c != '.' && c != 'e' &&
            c != 'E') {
            return std::nullopt;
        }
    }
    // strtod needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double julian = std::strtod(copy.c_str(), &end);
    // The character filter lets "1-2" through, but strtod stops after the "1" and the end check
    // refuses it. "1e999" overflows to infinity and is refused too.
    if (end != copy.c_str() + copy.size() || !std::isfinite(julian)) return std::nullopt;

    constexpr double kUnixEpochJulianDay = 2440587.5;
    constexpr double kSecondsPerDay = 86400.0;
    // Julian days begin at noon: 2440588 is half a day past the epoch value, so 43200 seconds,
    // 1970-01-01 12:00:00.
    const double unix_seconds = (julian - kUnixEpochJulianDay) * kSecondsPerDay;
    // Years 1 to 9999 are the range the calendar forms can express.
    if (unix_seconds < -62135596800.0 || unix_seconds > 253402300799.0) return std::nullopt;
    const double whole = std::trunc(unix_seconds);
    double frac = (unix_seconds - whole) * 1e9;
    if (frac < 0) frac = 0;  // a time before 1970 keeps its whole seconds only
    return Timestamp{std::chrono::sys_time<nanoseconds>{seconds{static_cast<std::int64_t>(whole)}} +
                     nanoseconds{static_cast<std::int64_t>(frac)}};
}

std::string format_with(Timestamp value, char separator) {
    // floor, not truncation, keeps the time of day non-negative before 1970: one second before the
    // epoch is 1969-12-31 23:59:59.
    const auto day_point = std::chrono::floor<days>(value.time);
    const std::chrono::year_month_day date{day_point};
    const std::chrono::hh_mm_ss<nanoseconds> clock{value.time - day_point};
    std::string out = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), separator,
                                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    const std::int64_t nanos = clock.subseconds().count();
    if (nanos == 0) return out;
    // The coarsest unit is tested first, since whole milliseconds are also whole microseconds.
    // Zero padding keeps the place value: 50000000 ns is written ".050".
    if (nanos % 1000000 == 0) return out + fmt::format(".{:03}", nanos / 1000000);
    if (nanos % 1000 == 0) return out + fmt::format(".{:06}", nanos / 1000);
    return out + fmt::format(".{:09}", nanos);
}

}  // namespace

Timestamp make_timestamp(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                         nanoseconds fraction) {
    const std::chrono::sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return Timestamp{std::chrono::sys_time<nanoseconds>{date} + std::chrono::hours{hour} +
                     std::chrono::minutes{minute} + seconds{second} + fraction};
}

Timestamp utc_now() {
    return Timestamp{std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now())};
}

Timestamp local_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff is the number of seconds east of UTC at that moment, daylight saving included.
    // Adding it makes the UTC-based formatting show local wall time, so the result must not be
    // compared with utc_now() as an instant.
    return Timestamp{std::chrono::time_point_cast<nanoseconds>(now) + seconds{local.tm_gmtoff}};
}

std::string to_store_text(Timestamp value) { return format_with(value, ' '); }

std::string to_json_text(Timestamp value) { return format_with(value, 'T'); }

core::Result<Timestamp> parse_timestamp(std::string_view text) {
    // The calendar form goes first, and whatever it refuses is tried as a number. A bare "2026" is
    // then Julian day 2026, which lies before year 1 and fails.
    if (auto calendar = parse_calendar(text)) return *calendar;
    if (auto julian = parse_julian(text)) return *julian;
    return core::fail("Invalid datetime " + std::string(text));
}

}  // namespace db
