// The routing breaker: after three router failures in a row, routing skips the router for five
// minutes, so requests go on with their current model at once instead of waiting for a router that
// does not answer. Two atomic values and no lock; every operation takes the wall-clock time it
// judges by (milliseconds since the Unix epoch), so tests drive it with their own clock. One
// breaker serves the process, closed at every start.
#pragma once

#include <atomic>
#include <cstdint>

namespace handlers::routing {

class RoutingBreaker {
public:
    static constexpr std::uint32_t kFailuresToOpen = 3;
    static constexpr std::int64_t kOpenForMs = 300000;

    // True while the open-until time lies after `now_ms`; a passed time means closed, without a write.
    bool is_open(std::int64_t now_ms) const;
    // Counts one failure; the failure that brings the count to three or more opens the breaker
    // until `now_ms` + five minutes and starts the count again from 0.
    void record_failure(std::int64_t now_ms);
    // Closes the breaker at once: count 0, open-until 0.
    void reset();

private:
    std::atomic<std::uint32_t> failures_{0};
    std::atomic<std::int64_t> open_until_ms_{0};
};

// The process's breaker, shared by routing and the routing settings.
RoutingBreaker& routing_breaker();

// The wall-clock time in milliseconds since the Unix epoch.
std::int64_t wall_clock_ms();

}  // namespace handlers::routing
