// Local date-times and RFC 3339 text (see local_time.h). The time zone rules come from the C
// library (localtime_r, mktime), so they follow TZ like the rest of the process.
#include "core/local_time.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

namespace core {

namespace {

using namespace std::chrono;

LocalTime local_from_tm(const std::tm& tm, nanoseconds sub) {
    const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    return local_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + sub;
}

// mktime with a given daylight-saving flag; also answers whether the result shows the same wall time.
std::pair<std::time_t, bool> make_time(std::tm wanted, int isdst) {
    std::tm tm = wanted;
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    localtime_r(&t, &back);
    const bool exact = back.tm_year == wanted.tm_year && back.tm_mon == wanted.tm_mon && back.tm_mday == wanted.tm_mday &&
                       back.tm_hour == wanted.tm_hour && back.tm_min == wanted.tm_min && back.tm_sec == wanted.tm_sec;
    return {t, exact};
}

std::string fraction_digits(nanoseconds sub) {
    const long long ns = sub.count();
    if (ns == 0) return {};
    if (ns % 1000000 == 0) return fmt::format(".{:03}", ns / 1000000);
    if (ns % 1000 == 0) return fmt::format(".{:06}", ns / 1000);
    return fmt::format(".{:09}", ns);
}

// A small cursor over the text being parsed.
struct Reader {
    std::string_view text;
    size_t at = 0;
    std::string error;

    bool digits(size_t count, int& out) {
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            if (at >= text.size()) return fail("premature end of input");
            const char c = text[at];
            if (!std::isdigit(static_cast<unsigned char>(c))) return fail("input contains invalid characters");
            out = out * 10 + (c - '0');
            ++at;
        }
        return true;
    }
    bool expect(char c) {
        if (at >= text.size()) return fail("premature end of input");
        if (text[at] != c) return fail("input contains invalid characters");
        ++at;
        return true;
    }
    bool fail(const char* why) {
        if (error.empty()) error = why;
        return false;
    }
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    nanoseconds sub{0};
};

bool read_date_time(Reader& r, Fields& f, bool allow_separators) {
    if (!(r.digits(4, f.year) && r.expect('-') && r.digits(2, f.month) && r.expect('-') && r.digits(2, f.day))) return false;
    if (r.at >= r.text.size()) return r.fail("premature end of input");
    const char sep = r.text[r.at];
    if (sep != 'T' && !(allow_separators && (sep == 't' || sep == ' '))) return r.fail("input contains invalid characters");
    ++r.at;
    if (!(r.digits(2, f.hour) && r.expect(':') && r.digits(2, f.minute) && r.expect(':') && r.digits(2, f.second))) return false;
    if (r.at < r.text.size() && r.text[r.at] == '.') {
        ++r.at;
        long long ns = 0;
        size_t count = 0;
        while (r.at < r.text.size() && std::isdigit(static_cast<unsigned char>(r.text[r.at]))) {
            if (count < 9) ns = ns * 10 + (r.text[r.at] - '0');
            ++count;
            ++r.at;
        }
        if (count == 0) return r.fail("input contains invalid characters");
        for (size_t i = count; i < 9; ++i) ns *= 10;
        f.sub = nanoseconds{ns};
    }
    const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
    // Instants are kept in nanoseconds, which reach from 1677 to 2262.
    if (f.year < 1678 || f.year > 2261) return r.fail("input is out of range");
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return r.fail("input is out of range");
    return true;
}

local_time<nanoseconds> to_local_fields(const Fields& f) {
    const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
    // A leap second is read as the last second of its minute.
    return local_days{date} + hours{f.hour} + minutes{f.minute} + seconds{std::min(f.second, 59)} + f.sub;
}

}  // namespace

LocalTime to_local(SysTime instant) {
    const auto whole = floor<seconds>(instant);
    const std::time_t t = system_clock::to_time_t(system_clock::time_point(duration_cast<system_clock::duration>(whole.time_since_epoch())));
    std::tm tm{};
    localtime_r(&t, &tm);
    return local_from_tm(tm, instant - whole);
}

SysTime from_local(LocalTime local) {
    const auto days_part = floor<days>(local);
    const year_month_day date{days_part};
    const hh_mm_ss<nanoseconds> time{local - days_part};
    std::tm wanted{};
    wanted.tm_year = static_cast<int>(date.year()) - 1900;
    wanted.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    wanted.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    wanted.tm_hour = static_cast<int>(time.hours().count());
    wanted.tm_min = static_cast<int>(time.minutes().count());
    wanted.tm_sec = static_cast<int>(time.seconds().count());
    const auto [summer, summer_exact] = make_time(wanted, 1);
    const auto [winter, winter_exact] = make_time(wanted, 0);
    std::time_t chosen = 0;
    if (summer_exact && winter_exact) {
        chosen = std::min(summer, winter);  // repeated: the first occurrence
    } else if (summer_exact || winter_exact) {
        chosen = summer_exact ? summer : winter;
    } else {
        // Skipped: read with the offset before the change, the larger instant of the two readings
        // being the one that used the standard offset ahead of a spring-forward gap.
        chosen = std::max(summer, winter);
    }
    return SysTime(seconds{chosen}) + time.subseconds();
}

std::string format_local_iso(LocalTime local) {
    const auto days_part = floor<days>(local);
    const year_month_day date{days_part};
    const hh_mm_ss<nanoseconds> time{local - days_part};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), fraction_digits(time.subseconds()));
}

std::optional<LocalTime> parse_local_iso(std::string_view text) {
    Reader r{text, 0, {}};
    Fields f;
    if (!read_date_time(r, f, false) || r.at != text.size()) return std::nullopt;
    return to_local_fields(f);
}

Result<SysTime> parse_rfc3339(std::string_view text) {
    Reader r{text, 0, {}};
    Fields f;
    if (!read_date_time(r, f, true)) return fail(r.error);
    if (r.at >= text.size()) return fail("premature end of input");
    minutes offset{0};
    const char sign = text[r.at];
    if (sign == 'Z' || sign == 'z') {
        ++r.at;
    } else if (sign == '+' || sign == '-') {
        ++r.at;
        int h = 0;
        int m = 0;
        if (!(r.digits(2, h) && r.expect(':') && r.digits(2, m))) return fail(r.error);
        if (h > 23 || m > 59) return fail("input is out of range");
        offset = hours{h} + minutes{m};
        if (sign == '-') offset = -offset;
    } else {
        return fail("input contains invalid characters");
    }
    if (r.at != text.size()) return fail("trailing input");
    const LocalTime wall = to_local_fields(f);
    return SysTime(wall.time_since_epoch()) - offset;
}

std::string format_rfc3339_utc(SysTime instant, bool zulu) {
    const LocalTime as_utc{instant.time_since_epoch()};
    return format_local_iso(as_utc) + (zulu ? "Z" : "+00:00");
}

}  // namespace core
