// The reduction behind the routing statistics.
#include "handlers/routing/routing_stats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "db/record_json.h"

namespace handlers::routing {
namespace {

// Reduces decision rows, newest first, to one JSON object in a single pass. Each row updates the
// totals, finds or creates its module and reason entries, and adds its timing to a sample list per
// model. After the loop the tables are sorted, the medians are taken and the newest rows are
// copied out. Everything is local to the call, so no state survives between calls.
constexpr std::size_t kRecentRows = 25;

// Entries sit in a vector searched linearly, so they keep the order in which modules first appear;
// the later sort relies on that order for ties.
struct ModuleEntry {
    std::string module;
    std::int64_t requests = 0;
    std::int64_t changed = 0;
    std::int64_t tokens = 0;
    float saved = 0.0F;
};

struct ReasonEntry {
    std::string reason;
    std::int64_t count = 0;
};

}  // namespace

// Takes its own copy because nth_element reorders the values. Only the middle element ends up in
// its sorted place, which is cheaper than a full sort: for 40, 10, 30, 20 the index is 4 / 2 = 2,
// giving 30. The empty check must come first, since there would be no element to dereference.
std::int64_t median_of(std::vector<std::int64_t> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

core::Json routing_stats(const std::vector<db::RovikDecision>& rows, std::int64_t days) {
    std::int64_t changed_rows = 0, downgrades = 0, upgrades = 0, failures = 0, estimated_rows = 0;
    std::int64_t prompt_tokens = 0, completion_tokens = 0, routing_tokens = 0;
    float saved = 0.0F, upgrade_spend = 0.0F;
    std::vector<std::int64_t> rovik_ms;
    std::vector<ModuleEntry> modules;
    std::vector<ReasonEntry> reasons;
    std::vector<std::string> model_order;
    std::unordered_map<std::string, std::vector<std::int64_t>> samples;

    for (const db::RovikDecision& row : rows) {
        // Missing counts are taken as 0, and both are widened first so that the addition runs in
        // 64 bits.
        const std::int64_t tokens =
            std::int64_t{row.prompt_tokens.value_or(0)} + std::int64_t{row.completion_tokens.value_or(0)};
        const bool changed = row.chosen_model != row.baseline_model;
        // Stays 0 unless both costs are known, the model changed and the request succeeded. A
        // baseline of 0.10 and an actual cost of 0.04 give 0.06; the reverse gives -0.06 and
        // counts as upgrade spend.
        float saving = 0.0F;
        if (row.baseline_cost && row.actual_cost && changed && row.success)
            saving = *row.baseline_cost - *row.actual_cost;
        // Counts every changed row, also failed ones and those without costs, so it can exceed
        // downgrades plus upgrades.
        if (changed) ++changed_rows;
        if (saving > 0) {
            saved += saving;
            ++downgrades;
        } else if (saving < 0) {
            upgrade_spend += -saving;
            ++upgrades;
        }
        if (!row.success) ++failures;
        // A row without tokens has nothing estimated, so its flag is ignored.
        if (tokens > 0 && row.tokens_estimated) ++estimated_rows;
        prompt_tokens += row.prompt_tokens.value_or(0);
        completion_tokens += row.completion_tokens.value_or(0);
        routing_tokens += row.routing_tokens;
        rovik_ms.push_back(row.rovik_ms);

        auto module = std::find_if(modules.begin(), modules.end(),
                                   [&](const ModuleEntry& entry) { return entry.module == row.module; });
        // Inserting may reallocate the vector, so the iterator is replaced by the one that insert
        // returns.
        if (module == modules.end()) module = modules.insert(modules.end(), ModuleEntry{row.module});
        module->requests += 1;
        module->changed += changed ? 1 : 0;
        module->tokens += tokens;
        // Upgrades add 0 here rather than reducing the figure: savings of 0.06 and -0.02 leave
        // 0.06.
        module->saved += std::max(saving, 0.0F);

        auto reason = std::find_if(reasons.begin(), reasons.end(),
                                   [&](const ReasonEntry& entry) { return entry.reason == row.reason; });
        if (reason == reasons.end()) reason = reasons.insert(reasons.end(), ReasonEntry{row.reason});
        reason->count += 1;

        if (row.request_ms) {
            // The map has no useful order, so a model's first sample also records its name in
            // model_order. Models without a measured request never reach the timings.
            auto [found, inserted] = samples.try_emplace(row.chosen_model);
            if (inserted) model_order.push_back(row.chosen_model);
            found->second.push_back(*row.request_ms);
        }
    }
    // The sort is stable, so modules with equal request counts stay in order of first appearance.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const ModuleEntry& a, const ModuleEntry& b) { return a.requests > b.requests; });
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const ReasonEntry& a, const ReasonEntry& b) { return a.count > b.count; });
    // Equal sample counts keep the order in which the models first appear (newest row first).
    std::stable_sort(model_order.begin(), model_order.end(),
                     [&](const std::string& a, const std::string& b) { return samples[a].size() > samples[b].size(); });

    using db::detail::json_value;
    core::Json out = core::Json::object();
    out["days"] = days;
    out["requests"] = rows.size();
    out["changed"] = changed_rows;
    out["downgrades"] = downgrades;
    out["upgrades"] = upgrades;
    out["failures"] = failures;
    out["prompt_tokens"] = prompt_tokens;
    out["completion_tokens"] = completion_tokens;
    out["estimated_rows"] = estimated_rows;
    out["saved"] = json_value(saved);
    out["upgrade_spend"] = json_value(upgrade_spend);
    out["routing_tokens"] = routing_tokens;
    out["median_rovik_ms"] = median_of(std::move(rovik_ms));
    core::Json by_module = core::Json::array();
    for (const ModuleEntry& entry : modules) {
        core::Json item = core::Json::object();
        item["module"] = entry.module;
        item["requests"] = entry.requests;
        item["changed"] = entry.changed;
        item["tokens"] = entry.tokens;
        item["saved"] = json_value(entry.saved);
        by_module.push_back(std::move(item));
    }
    out["by_module"] = std::move(by_module);
    core::Json by_reason = core::Json::array();
    for (const ReasonEntry& entry : reasons)
        by_reason.push_back(core::Json{{"reason", entry.reason}, {"count", entry.count}});
    out["by_reason"] = std::move(by_reason);
    core::Json timings = core::Json::array();
    for (const std::string& model : model_order) {
        std::vector<std::int64_t>& values = samples[model];
        // The count is read before the values are moved into median_of, which leaves the vector
        // unspecified.
        const std::size_t count = values.size();
        timings.push_back(
            core::Json{{"model", model}, {"samples", count}, {"median_ms", median_of(std::move(values))}});
    }
    out["timings"] = std::move(timings);
    core::Json recent = core::Json::array();
    // The rows arrive newest first, so the leading ones are the most recent; a shorter input is
    // copied whole.
    for (std::size_t i = 0; i < rows.size() && i < kRecentRows; ++i) recent.push_back(db::record_to_json(rows[i]));
    out["recent"] = std::move(recent);
    return out;
}

}  // namespace handlers::routing
