// Wall-clock times of the machine's time zone (the process's TZ) and the RFC 3339 form of
// instants: converting between instants and local date-times, with a fixed rule for local times
// that a daylight-saving change skips or repeats, and reading and writing both as text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using LocalTime = std::chrono::local_time<std::chrono::nanoseconds>;

// The local date-time of an instant in the machine's time zone.
LocalTime to_local(SysTime instant);

// The instant of a local date-time. A time that occurs twice (the change back to standard time)
// is its first occurrence; a time that does not occur (skipped by the change to daylight-saving
// time) is read with the offset in force before the change, so it lands as far after the change
// as it was written after its start ("02:30" in a skipped hour from 02:00 becomes 03:30).
SysTime from_local(LocalTime local);

// "YYYY-MM-DDTHH:MM:SS" and, when the sub-second part is not zero, "." with 3, 6 or 9 digits (the
// fewest that hold it exactly).
std::string format_local_iso(LocalTime local);
// Years outside 1678..2261 (beyond what an instant in nanoseconds holds) are out of range.
// Reads that form (any number of fraction digits up to 9, or none).
std::optional<LocalTime> parse_local_iso(std::string_view text);

// An RFC 3339 date-time with offset: the date, "T", "t" or a space, the time with an optional
// fraction, then "Z", "z" or "+HH:MM"/"-HH:MM". Errors describe what was wrong ("input contains
// invalid characters", "premature end of input", "input is out of range", "no offset").
Result<SysTime> parse_rfc3339(std::string_view text);

// UTC with a fraction of 0, 3, 6 or 9 digits, ending "+00:00" (`zulu` false) or "Z" (`zulu` true).
std::string format_rfc3339_utc(SysTime instant, bool zulu);

}  // namespace core
