// The model-routing commands. Every one runs under the current account key (the empty text when
// there is no account) and never answers the router key: the page sees only its last four
// characters.
//
//   rovik_route (input: {module, prompt, context_tokens?, current_model, candidates:
//       [{id, tier, description?}], manual_override?})
//       -> {decision_id, model, routed, reason, confidence, metrics: {task_complexity,
//          reasoning_required, tool_complexity, context_size, rovik_ms}}; never fails: every
//          outcome is a reason, and one `rovik_decisions` row is written on every path
//   rovik_report_outcome (decisionId, requestMs?, promptTokens?, completionTokens?,
//       tokensEstimated?, baselineCost?, actualCost?, success?)
//       -> null | "Record routing outcome failed: <cause>"
//   rovik_get_settings () -> RoutingSettingsView
//   rovik_save_settings (apiKey?, enabled?, consent?, modules?)
//       -> RoutingSettingsView | "Save routing settings failed: <cause>"
//   rovik_clear_key () -> RoutingSettingsView | "Remove routing key failed: <cause>"
//   rovik_test_key (apiKey?) -> {ok, message, latency_ms}; never fails
//   rovik_stats (days?) -> the statistics of routing_stats.h | "Read routing stats failed: <cause>"
//
// RoutingSettingsView: {enabled, consent, has_key, key_suffix, modules, auth_failures, last_error}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "handlers/routing/router_client.h"
#include "platform/shell.h"

namespace handlers::routing {

struct RouteInput {
    std::string module;
    std::string prompt;
    std::optional<std::int32_t> context_tokens;
    std::string current_model;
    std::vector<RouteCandidate> candidates;
    std::optional<bool> manual_override;

    static core::Result<RouteInput> from_json(const core::Json& json);
};

// The decision for `account`: never fails.
core::Json route_prompt(const RouteInput& input, const std::string& account);

core::Json rovik_route(const RouteInput& input, platform::AppHandle app);
core::Result<void> rovik_report_outcome(const std::string& decision_id, std::optional<std::int32_t> request_ms,
                                        std::optional<std::int32_t> prompt_tokens,
                                        std::optional<std::int32_t> completion_tokens,
                                        std::optional<bool> tokens_estimated, std::optional<float> baseline_cost,
                                        std::optional<float> actual_cost, std::optional<bool> success);
core::Json rovik_get_settings(platform::AppHandle app);
core::Result<core::Json> rovik_save_settings(const std::optional<std::string>& api_key, std::optional<bool> enabled,
                                             std::optional<bool> consent, const std::optional<core::Json>& modules,
                                             platform::AppHandle app);
core::Result<core::Json> rovik_clear_key(platform::AppHandle app);
core::Json rovik_test_key(const std::optional<std::string>& api_key, platform::AppHandle app);
core::Result<core::Json> rovik_stats(std::optional<std::int64_t> days, platform::AppHandle app);

}  // namespace handlers::routing
