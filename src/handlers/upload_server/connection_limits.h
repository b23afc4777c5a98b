// The limits the phone upload server keeps on every connection, and the pure rules that apply
// them: how many connections may be open (in all, and from one peer address), how long and how
// large a request head may be, and how fast a body must keep arriving. A machine on the local
// network that trickles bytes or opens connections by the hundred is cut off by these rules
// instead of holding the server (connection_gate.h applies them).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace handlers::upload_server {

struct ConnectionLimits {
    // The whole request head, from the accepted connection to its blank line. A body has the same
    // allowance before the minimum rate applies.
    std::chrono::milliseconds head_timeout{10'000};
    std::uint64_t min_body_rate = 1024;  // bytes per second, at least 1
    std::size_t max_connections = 128;  // open at once, from every peer together
    std::size_t max_connections_per_peer = 16;  // open at once from one peer address
};

// The most a request head may hold, request line and headers together: 32 KiB.
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;

enum class Admission { admitted, too_many_connections, too_many_from_peer };

// Whether one more connection may be opened while `open` connections are open, `open_from_peer`
// of them from the new connection's peer address.
Admission admit_connection(std::size_t open, std::size_t open_from_peer, const ConnectionLimits& limits);

// Where the request head ends in the bytes received so far: the offset just past its blank line
// (a line of only "\r\n", as httplib reads heads), or nothing while the head goes on.
std::optional<std::size_t> head_end(std::string_view received);

// The time by which a body begun at `body_start` must have delivered more than `received` bytes:
// the head's allowance, then 1/min_body_rate seconds for each byte received.
std::chrono::steady_clock::time_point body_deadline(std::chrono::steady_clock::time_point body_start,
                                                    std::uint64_t received, const ConnectionLimits& limits);

}  // namespace handlers::upload_server
