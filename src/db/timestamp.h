// Stored timestamps: a date and time without zone, to the nanosecond, with the text forms the store
// writes and accepts and the form records use in JSON.
#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>

#include "core/result.h"

namespace db {

// A wall-clock date and time with no zone attached. The store keeps UTC in most columns and local
// time in a few; the value itself does not say which.
struct Timestamp {
    std::chrono::sys_time<std::chrono::nanoseconds> time{};

    auto operator<=>(const Timestamp&) const = default;
};

// Calendar fields, for building a Timestamp in code and tests.
Timestamp make_timestamp(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                         std::chrono::nanoseconds fraction = std::chrono::nanoseconds{0});

// The current time in UTC, or on the local wall clock.
Timestamp utc_now();
Timestamp local_now();

// "2026-04-23 10:11:12", followed by ".123", ".123456" or ".123456789" only when the fraction is
// non-zero (the shortest of the three that holds it). The form bound to TIMESTAMP columns.
std::string to_store_text(Timestamp value);

// The JSON form: as to_store_text with "T" between date and time ("2026-04-23T10:11:12").
std::string to_json_text(Timestamp value);

// Reads a stored timestamp. Accepted: a date "YYYY-MM-DD", a blank or "T", "HH:MM" or "HH:MM:SS"
// with an optional fraction of 1 to 9 digits, then optionally "Z" or an offset "+HH:MM" / "-HH:MM",
// both read and disregarded. A text of another form that reads as a number is a Julian day number
// (2440587.5 is 1970-01-01 00:00:00). Anything else fails with "Invalid datetime <text>".
core::Result<Timestamp> parse_timestamp(std::string_view text);

}  // namespace db
