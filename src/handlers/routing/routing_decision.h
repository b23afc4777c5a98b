// The routing decision as a pure function of what it depends on: the fast-outs that keep the
// current model without asking the router, and the guard rules applied to the router's answer
// (low confidence never downgrades, and moves at most one step above the cap; a large context is not worth resending to
// a cheaper model). No clock, store or network here; routing_commands does the I/O around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/routing/router_client.h"

namespace handlers::routing {

inline constexpr std::size_t kMaxCandidates = 12;
inline constexpr float kLowConfidence = 0.3F;
inline constexpr std::int32_t kResendContextTokens = 20000;

// The reason of a fast-out, checked in this order: "manual-override", "routing-off" (no usable
// key), "no-candidates", "breaker-open"; nothing when the router is to be asked.
std::optional<std::string> fast_out_reason(bool manual_override, bool has_routing_key, std::size_t candidates,
                                           bool breaker_open);

struct RouteFacts {
    const std::vector<RouteCandidate>* candidates = nullptr;  // the kept candidates, cheapest first
    std::string_view current_model;
    std::int32_t context_tokens = 0;
    bool router_asked = false;             // the exchange ran (it may have failed)
    std::string reason;                    // the reason so far: a fast-out or "rovik-unavailable"
    const RouterAnswer* answer = nullptr;  // the readable answer, when there is one
};

struct RouteVerdict {
    std::string model;
    bool routed = false;
    std::string reason;
};

// The model, whether it counts as routed, and the final reason.
RouteVerdict settle_route(const RouteFacts& facts);

}  // namespace handlers::routing
