/*
 * Renders a time point by splitting it into whole seconds, which strftime formats from a
 * broken-down time, and nanoseconds, which are written here because strftime has no directive for
 * them. The pattern is walked once, and ordinary text gathers in a chunk that is flushed before
 * each fraction and at the end, which keeps the output in pattern order.
 */
#include "core/time_format.h"

#include <ctime>

namespace core {

std::string format_time(std::chrono::system_clock::time_point when, std::string_view pattern, Zone zone) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
    // duration_cast truncates toward zero, so a quarter second before 1970 arrives as 0 s and
    // -250,000,000 ns; it becomes -1 s and 750,000,000 ns.
    if (nanos < 0) {  // times before 1970: the fraction counts forward from the earlier second
        secs -= seconds(1);
        nanos += 1'000'000'000;
    }
    const std::time_t t = secs.count();
    std::tm tm{};
    if (zone == Zone::Utc) {
        gmtime_r(&t, &tm);
    } else {
        localtime_r(&t, &tm);
    }

    std::string out;
    std::string chunk;  // strftime text collected between fraction directives
    auto flush = [&] {
        if (chunk.empty()) return;
        char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // the pattern is the caller's, by design
        const size_t n = std::strftime(buf, sizeof buf, chunk.c_str(), &tm);
#pragma GCC diagnostic pop
        out.append(buf, n);
        chunk.clear();
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool fraction = pattern[i] == '%' && i + 3 < pattern.size() && pattern[i + 1] == '.' &&
                              pattern[i + 2] >= '1' && pattern[i + 2] <= '9' && pattern[i + 3] == 'f';
        if (fraction) {
            flush();
            const int digits = pattern[i + 2] - '0';
            char frac[10];
            // Zero padding keeps the place values: 5,000,000 ns is "005000000", and "%.3f" takes
            // "005". Digits are cut off, never rounded, so the seconds need no carry.
            std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
            out.push_back('.');
            out.append(frac, static_cast<size_t>(digits));
            i += 3;
            continue;
        }
        if (pattern[i] == '%' && i + 1 < pattern.size()) {  // keep "%%" and "%X" pairs whole
            chunk.push_back(pattern[i]);
            chunk.push_back(pattern[++i]);
            continue;
        }
        chunk.push_back(pattern[i]);
    }
    flush();
    return out;
}

std::string now_timestamp_ms(Zone zone) {
    return format_time(std::chrono::system_clock::now(), kTimestampMs, zone);
}

}  // namespace core
