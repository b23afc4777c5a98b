// The limits every server of the app keeps on its connections, and the pure rules that apply them:
// how many connections may be open (in all, and from one peer address), how long and how large a
// request head may be, how fast a body must keep arriving, how long a connection may stand still,
// and how large a body may be. A machine on the local network that trickles bytes or opens
// connections by the hundred is cut off by these rules instead of holding a server
// (server_core.h applies them).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace net {

struct ServerLimits {
    // The whole request head, from the accepted connection (or the first byte of a later request
    // on a kept-alive one) to its blank line. A body has the same allowance before the minimum
    // rate applies.
    std::chrono::milliseconds head_timeout{10'000};
    std::uint64_t min_body_rate = 1024;  // bytes per second, at least 1
    // How long a kept-alive connection may wait for its next request, and how long a reply may
    // wait for the peer to take more of it.
    std::chrono::milliseconds idle_timeout{60'000};
    std::size_t max_connections = 128;  // open at once, from every peer together
    std::size_t max_connections_per_peer = 16;  // open at once from one peer address
    std::uint64_t body_limit = 1024 * 1024;  // the largest request body, in bytes
    int backlog = 511;  // connections the system queues before they are accepted
};

// The most a request head may hold, request line and headers together: 32 KiB.
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;

enum class Admission { admitted, too_many_connections, too_many_from_peer };

// Whether one more connection may be opened while `open` connections are open, `open_from_peer`
// of them from the new connection's peer address.
Admission admit_connection(std::size_t open, std::size_t open_from_peer, const ServerLimits& limits);

// Where the request head ends in the bytes received so far: the offset just past its blank line
// (a line of only "\r\n"), or nothing while the head goes on.
std::optional<std::size_t> head_end(std::string_view received);

// The time by which a body begun at `body_start` must have delivered more than `received` bytes:
// the head's allowance, then 1/min_body_rate seconds for each byte received.
std::chrono::steady_clock::time_point body_deadline(std::chrono::steady_clock::time_point body_start,
                                                    std::uint64_t received, const ServerLimits& limits);

}  // namespace net
