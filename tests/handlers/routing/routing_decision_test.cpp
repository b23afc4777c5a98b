// The routing decision's fast-outs and guard rules as one table of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "handlers/routing/routing_decision.h"

namespace {

using handlers::routing::fast_out_reason;
using handlers::routing::RouteCandidate;
using handlers::routing::RouteFacts;
using handlers::routing::RouterAnswer;
using handlers::routing::settle_route;

// Each candidate gets the same tier and an empty third field, so the verdicts below can depend
// only on the order of the ids, which runs from the cheapest to the top model.
std::vector<RouteCandidate> candidates(std::initializer_list<const char*> ids) {
    std::vector<RouteCandidate> out;
    for (const char* id : ids) out.push_back({id, "fast", std::nullopt});
    return out;
}

// Each call leaves the later conditions true as well, so the answer proves the order: the first
// has an override, routing off, no candidates and an open breaker all at once, and the override
// wins. An empty result means that no fast-out applies.
TEST(RoutingDecision, FastOutsAreCheckedInOrder) {
    EXPECT_EQ(fast_out_reason(true, false, 0, true), "manual-override");
    EXPECT_EQ(fast_out_reason(false, false, 0, true), "routing-off");
    EXPECT_EQ(fast_out_reason(false, true, 0, true), "no-candidates");
    EXPECT_EQ(fast_out_reason(false, true, 3, true), "breaker-open");
    EXPECT_EQ(fast_out_reason(false, true, 3, false), std::nullopt);
}

// The baseline is the current model if it is listed. If not, it is the middle of the list when the
// router was asked (C of A to E) and the last entry on a fast-out (Z of X, Y, Z). With an empty
// list the current model is returned as it is.
TEST(RoutingDecision, GuardRulesAndBaselines) {
    const auto five = candidates({"A", "B", "C", "D", "E"});
    const auto three = candidates({"X", "Y", "Z"});
    const std::vector<RouteCandidate> none;
    const struct Case {
        const char* name;
        const std::vector<RouteCandidate>* list;
        const char* current;
        // The limit is inclusive: at 20000 tokens a confident move from C down to A goes through,
        // at 20001 C is kept.
        std::int32_t context_tokens;
        bool asked;
        // This reason comes back unchanged when there is no answer. Once the router has answered,
        // the guard rules replace it.
        const char* reason_so_far;
        std::optional<std::pair<const char*, float>> answer;  // choice, confidence
        const char* model;
        // True only where the router's own choice is taken and differs from the baseline. A capped
        // result is false even if the model changes: with A as current and an unsure E, the
        // verdict is C and not routed.
        bool routed;
        const char* reason;
    } cases[] = {
        {"cheap choice, low confidence",
         &five,
         "C",
         0,
         true,
         "rovik-unavailable",
         {{"A", 0.2F}},
         "C",
         false,
         "low-confidence-no-downgrade"},
        {"top choice, low confidence",
         &five,
         "C",
         0,
         true,
         "rovik-unavailable",
         {{"E", 0.2F}},
         "C",
         false,
         "low-confidence-capped"},
        {"one above, low confidence", &five, "C", 0, true, "rovik-unavailable", {{"D", 0.2F}}, "D", true, "rovik"},
        {"downgrade, large context",
         &five,
         "C",
         20001,
         true,
         "rovik-unavailable",
         {{"A", 0.9F}},
         "C",
         false,
         "downgrade-not-worth-resend"},
        {"downgrade, context at the limit",
         &five,
         "C",
         20000,
         true,
         "rovik-unavailable",
         {{"A", 0.9F}},
         "A",
         true,
         "rovik"},
        {"current not listed, asked",
         &five,
         "Q",
         0,
         true,
         "rovik-unavailable",
         {{"A", 0.2F}},
         "C",
         false,
         "low-confidence-no-downgrade"},
        {"current not listed, router failed", &five, "Q", 0, true, "rovik-unavailable", std::nullopt, "C", false,
         "rovik-unavailable"},
        {"no confidence counts as 0",
         &five,
         "C",
         0,
         true,
         "rovik-unavailable",
         {{"A", 0.0F}},
         "C",
         false,
         "low-confidence-no-downgrade"},
        {"router picks the current model",
         &five,
         "C",
         0,
         true,
         "rovik-unavailable",
         {{"C", 0.9F}},
         "C",
         false,
         "rovik"},
        {"unknown choice", &five, "C", 0, true, "rovik-unavailable", {{"M", 0.9F}}, "C", false, "rovik-unknown-model"},
        {"fast-out, current not listed", &three, "Q", 0, false, "routing-off", std::nullopt, "Z", false, "routing-off"},
        {"fast-out, current listed", &three, "X", 0, false, "manual-override", std::nullopt, "X", false,
         "manual-override"},
        {"no candidates", &none, "Q", 0, false, "no-candidates", std::nullopt, "Q", false, "no-candidates"},
        {"capped at a high baseline", &five, "E", 0, true, "rovik-unavailable", {{"E", 0.1F}}, "E", false, "rovik"},
        {"cap is the middle for a low baseline",
         &five,
         "A",
         0,
         true,
         "rovik-unavailable",
         {{"E", 0.1F}},
         "C",
         false,
         "low-confidence-capped"},
        {"one above the middle for a low baseline",
         &five,
         "A",
         0,
         true,
         "rovik-unavailable",
         {{"D", 0.1F}},
         "D",
         true,
         "rovik"},
    };
    // At low confidence a choice below the baseline is dropped, and one too far above is capped.
    // From C, an unsure D passes as one step up while E falls back to C. From A, the cap is the
    // middle of the list, so D still passes and E becomes C.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The facts hold only a pointer to the answer, so it is declared beside them and lives
        // until settle_route has returned.
        RouterAnswer answer;
        RouteFacts facts;
        facts.candidates = c.list;
        facts.current_model = c.current;
        facts.context_tokens = c.context_tokens;
        facts.router_asked = c.asked;
        facts.reason = c.reason_so_far;
        // For cases without an answer the pointer is left as it was, which is how a failed router
        // and a fast-out are presented.
        if (c.answer) {
            answer.choice = c.answer->first;
            answer.confidence = c.answer->second;
            facts.answer = &answer;
        }
        const auto verdict = settle_route(facts);
        EXPECT_EQ(verdict.model, c.model);
        EXPECT_EQ(verdict.routed, c.routed);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

}  // namespace
