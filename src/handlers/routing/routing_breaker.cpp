// The routing breaker's two atomic values.
#include "handlers/routing/routing_breaker.h"

#include <chrono>

namespace handlers::routing {

bool RoutingBreaker::is_open(std::int64_t now_ms) const { return open_until_ms_.load() > now_ms; }

void RoutingBreaker::record_failure(std::int64_t now_ms) {
    const std::uint32_t count = failures_.fetch_add(1) + 1;
    if (count >= kFailuresToOpen) {
        // Open-until first, then the count, so a reader never sees a fresh count on a closed breaker
        // that this failure is about to open.
        open_until_ms_.store(now_ms + kOpenForMs);
        failures_.store(0);
    }
}

void RoutingBreaker::reset() {
    failures_.store(0);
    open_until_ms_.store(0);
}

RoutingBreaker& routing_breaker() {
    static RoutingBreaker breaker;
    return breaker;
}

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace handlers::routing
