// The fast-outs and guard rules of a routing decision.
#include "handlers/routing/routing_decision.h"

#include <algorithm>

namespace handlers::routing {
namespace {

std::optional<std::size_t> position_of(const std::vector<RouteCandidate>& candidates, std::string_view id) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].id == id) return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> fast_out_reason(bool manual_override, bool has_routing_key, std::size_t candidates,
                                           bool breaker_open) {
    if (manual_override) return "manual-override";
    if (!has_routing_key) return "routing-off";
    if (candidates == 0) return "no-candidates";
    if (breaker_open) return "breaker-open";
    return std::nullopt;
}

RouteVerdict settle_route(const RouteFacts& facts) {
    static const std::vector<RouteCandidate> kNone;
    const std::vector<RouteCandidate>& candidates = facts.candidates ? *facts.candidates : kNone;
    const std::size_t n = candidates.size();
    // Without a match the baseline is the middle after the router was asked, the most capable
    // candidate after a fast-out.
    std::size_t baseline = facts.router_asked ? n / 2 : (n == 0 ? 0 : n - 1);
    if (std::optional<std::size_t> current = position_of(candidates, facts.current_model)) baseline = *current;

    std::size_t final_position = baseline;
    std::string reason = facts.reason;
    if (facts.answer) {
        const std::optional<std::size_t> choice = position_of(candidates, facts.answer->choice);
        const bool low_confidence = facts.answer->confidence < kLowConfidence;
        // A low-confidence choice may move up one step past the cap (the larger of the baseline
        // and the middle position), as a cautious upgrade; a choice further up is held at the cap.
        const std::size_t cap = std::max(baseline, n / 2);
        if (!choice) {
            reason = "rovik-unknown-model";
        } else if (low_confidence && *choice < baseline) {
            reason = "low-confidence-no-downgrade";
        } else if (low_confidence && *choice > cap + 1) {
            reason = "low-confidence-capped";
            final_position = cap;
        } else if (facts.context_tokens > kResendContextTokens && *choice < baseline) {
            reason = "downgrade-not-worth-resend";
        } else {
            reason = "rovik";
            final_position = *choice;
        }
    }
    RouteVerdict verdict;
    verdict.model = final_position < n ? candidates[final_position].id : std::string(facts.current_model);
    verdict.reason = std::move(reason);
    verdict.routed = verdict.reason == "rovik" && verdict.model != facts.current_model;
    return verdict;
}

}  // namespace handlers::routing
