// The connection rules of the servers (caps, head end, body deadline).
#include "net/server_limits.h"

#include <algorithm>

namespace net {

Admission admit_connection(std::size_t open, std::size_t open_from_peer, const ServerLimits& limits) {
    if (open >= limits.max_connections) return Admission::too_many_connections;
    if (open_from_peer >= limits.max_connections_per_peer) return Admission::too_many_from_peer;
    return Admission::admitted;
}

std::optional<std::size_t> head_end(std::string_view received) {
    // A head line ends at "\n"; the blank line is the line "\r\n" right after one.
    const std::size_t at = received.find("\n\r\n");
    if (at == std::string_view::npos) return std::nullopt;
    return at + 3;
}

std::chrono::steady_clock::time_point body_deadline(std::chrono::steady_clock::time_point body_start,
                                                    std::uint64_t received, const ServerLimits& limits) {
    const std::uint64_t rate = std::max<std::uint64_t>(limits.min_body_rate, 1);
    // Whole milliseconds of credit for the bytes received; 50 MB at 1 byte/s still fits easily.
    const auto earned = std::chrono::milliseconds(static_cast<std::int64_t>(received * 1000 / rate));
    return body_start + limits.head_timeout + earned;
}

}  // namespace net
