// Reading the status line of a reply head, as libcurl hands it over for every protocol version:
// "HTTP/1.1 404 Not Found", "HTTP/1.1 200 " (no phrase), "HTTP/2 200 " (HTTP/2 has no phrase).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

struct StatusLine {
    std::string version;  // "HTTP/1.1", "HTTP/2"
    int status = 0;
    // The server's own phrase when HTTP/1.x sent a non-empty one; else the standard phrase; empty
    // for a code that has none.
    std::string reason;
};

// None when `line` (a trailing CR LF is allowed) is not "HTTP/<version> <three digits>...".
std::optional<StatusLine> parse_status_line(std::string_view line);

}  // namespace net
