// The status line reader.
#include "net/status_line.h"

#include <cctype>

#include "net/reason_phrase.h"

namespace net {
namespace {

// The result is a view into the caller's text, so it lives no longer than that text; blank input
// gives an empty view.
std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<StatusLine> parse_status_line(std::string_view line) {
    line = trim(line);
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    StatusLine out;
    out.version = std::string(line.substr(0, space));
    const std::string_view rest = line.substr(space + 1);
    // Keeps the three digit reads below in bounds. Trimming has already cut "HTTP/2 200 " to
    // "HTTP/2 200", so exactly three characters may remain.
    if (rest.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
        out.status = out.status * 10 + (rest[i] - '0');
    }
    // A fourth character must be a space, so "2000" is refused instead of being read as 200.
    if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
    // With exactly three characters, substr(3) is empty and does not throw.
    const std::string_view phrase = trim(rest.substr(3));
    const bool carries_phrase = out.version.starts_with("HTTP/1.");
    out.reason =
        carries_phrase && !phrase.empty() ? std::string(phrase) : std::string(standard_reason(out.status).value_or(""));
    return out;
}

}  // namespace net
