// The conversation with the outside evaluation router: the evaluation request routing sends (the
// score questions, the choice question with a rubric per candidate, the cut of long prompts), one
// POST to "<router>/v1/quorval" with the account's key, every failure as a short text, and the
// answers read out of a reply. Stateless: retries and deadlines belong to the callers.
//
// Failure texts: "Could not reach the router: <cause>", "The router rejected this key." (401 / 403,
// the only one with `key_rejected`), "The router is rate limiting this key." (429),
// "Router error <status>: <detail>", "HTTP client failed: <cause>", "Unreadable router reply: <parser text>",
// "Router reply had no answers.", "Router reply named no model.".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace handlers::routing {

// A model the router may choose; `tier` "fast", "strong" or anything else (a middle tier).
struct RouteCandidate {
    std::string id;
    std::string tier;
    std::optional<std::string> description;
};

struct RouterError {
    std::string message;
    bool key_rejected = false;
    bool timed_out = false;  // the exchange ran out of its time-out
};

struct RouterAnswer {
    std::string choice;
    float confidence = 0.0F;
    std::optional<float> task_complexity;
    std::optional<float> reasoning_required;
    std::optional<float> tool_complexity;
    std::int32_t routing_tokens = 0;
};

// A score question over the ten-label scale.
core::Json score_question(std::string_view instructions);

// The evaluation request for a prompt: model "rovik-latest", the state (the prompt cut to its first
// 6,000 and last 2,000 characters around "\n…\n" when it has more than 8,000, the session, the
// candidates' ids) and the four questions.
core::Json build_router_request(std::string_view prompt, std::string_view current_model, std::int32_t context_tokens,
                                const std::vector<RouteCandidate>& candidates);

// The request the key test sends: one score question about "Rename a variable.".
core::Json build_key_test_request();

// One POST of `request` with `key`; `timeout` bounds the whole exchange and `connect_timeout` the
// connecting. Answers the reply's JSON on 2xx.
std::expected<core::Json, RouterError> call_router(std::string_view router_url, std::string_view key,
                                                   const core::Json& request, std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds connect_timeout);

// How long routing may wait for the router: each attempt, and both attempts together.
struct RouterBudget {
    std::chrono::milliseconds per_attempt;
    std::chrono::milliseconds overall;
};

// 1.2 s per attempt and 1.8 s in all for "chat", 1.5 s and 3.0 s for every other module.
RouterBudget budget_for(std::string_view module);

// call_router, and once more at once when the first attempt failed for another reason than a
// rejected key, all within the budget's overall deadline, which starts now. An attempt is given no
// more than what is left of the deadline; one that the deadline cuts short ends the exchange with
// "The router did not answer in time.". Two other failures give one text when they are equal, else
// "<first> (retry: <second>)" with the second's key-rejected flag.
std::expected<core::Json, RouterError> call_router_within(std::string_view router_url, std::string_view key,
                                                          const core::Json& request, RouterBudget budget,
                                                          std::chrono::milliseconds connect_timeout);

// The choice, confidence (0 when absent), the three scores (score / 9, held to 0..1) and the
// tokens the evaluation used (wrapping to 32 bits).
std::expected<RouterAnswer, RouterError> read_router_reply(const core::Json& reply);

}  // namespace handlers::routing
