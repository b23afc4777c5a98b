// The routing statistics reduced from rows built in the test: savings, upgrades, estimated rows,
// the upper median, the per-module, per-reason and per-model tables and the recent rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/routing/routing_stats.h"

namespace {

using handlers::routing::median_of;
using handlers::routing::routing_stats;

// Fills in the names, one fixed time and an id of module + chosen + reason; costs, tokens and
// timings keep the type's defaults, so a test sets just what it checks. The id is not unique: the
// downgrade and the failed row below are both "chatArovik", and both are still counted.
db::RovikDecision row(const char* module, const char* baseline, const char* chosen, const char* reason) {
    db::RovikDecision out;
    out.id = std::string(module) + chosen + reason;
    out.module = module;
    out.baseline_model = baseline;
    out.chosen_model = chosen;
    out.reason = reason;
    out.created_at = db::make_timestamp(2026, 9, 20, 10, 11, 12);
    return out;
}

// The median is an element of the sorted input, not a mean: 10, 20, 30, 40 gives 30 rather than
// 25, and the unsorted 5, 1, 9 gives 5. An empty list answers 0.
TEST(RoutingStats, MedianTakesTheUpperMiddleValue) {
    const struct {
        std::vector<std::int64_t> values;
        std::int64_t median;
    } cases[] = {{{10, 20, 30, 40}, 30}, {{5, 1, 9}, 5}, {{}, 0}, {{7}, 7}};
    for (const auto& c : cases) EXPECT_EQ(median_of(c.values), c.median);
}

TEST(RoutingStats, SavingsUpgradesAndTablesFollowTheRows) {
    std::vector<db::RovikDecision> rows;
    auto downgrade = row("chat", "C", "A", "rovik");  // saves 0.0015
    downgrade.baseline_cost = 0.002F;
    downgrade.actual_cost = 0.0005F;
    downgrade.prompt_tokens = 100;
    downgrade.completion_tokens = 20;
    downgrade.request_ms = 900;
    downgrade.rovik_ms = 10;
    downgrade.routing_tokens = 127;
    rows.push_back(downgrade);
    auto upgrade = row("document", "C", "E", "rovik");  // costs 0.001 more
    upgrade.baseline_cost = 0.001F;
    // The extra 0.002 - 0.001 goes to upgrade_spend; it is not taken off the savings.
    upgrade.actual_cost = 0.002F;
    upgrade.request_ms = 500;
    upgrade.rovik_ms = 20;
    rows.push_back(upgrade);
    auto unchanged = row("chat", "C", "C", "routing-off");  // costs never count
    unchanged.baseline_cost = 0.005F;
    unchanged.actual_cost = 0.0F;
    unchanged.request_ms = 700;
    unchanged.rovik_ms = 30;
    rows.push_back(unchanged);
    auto failed = row("chat", "C", "A", "rovik");  // changed, but failed: no saving
    failed.baseline_cost = 0.002F;
    failed.actual_cost = 0.0005F;
    failed.success = false;
    // The failed row gives no saving, but its time is still a sample for model "A" in the timings
    // below.
    failed.request_ms = 1100;
    failed.rovik_ms = 40;
    rows.push_back(failed);
    auto estimated_empty = row("document", "C", "C", "routing-off");  // estimated, but no tokens
    estimated_empty.rovik_ms = 50;
    rows.push_back(estimated_empty);

    const core::Json stats = routing_stats(rows, 30);
    EXPECT_EQ(stats["days"], 30);
    EXPECT_EQ(stats["requests"], 5);
    EXPECT_EQ(stats["changed"], 3);
    // Three rows changed model, but the failed one is neither a downgrade nor an upgrade, so 1 + 1
    // + 1 failure makes up the 3.
    EXPECT_EQ(stats["downgrades"], 1);
    EXPECT_EQ(stats["upgrades"], 1);
    EXPECT_EQ(stats["failures"], 1);
    EXPECT_EQ(stats["prompt_tokens"], 100);
    EXPECT_EQ(stats["completion_tokens"], 20);
    EXPECT_EQ(stats["estimated_rows"], 1);
    EXPECT_FLOAT_EQ(stats["saved"].get<float>(), 0.0015F);
    EXPECT_FLOAT_EQ(stats["upgrade_spend"].get<float>(), 0.001F);
    EXPECT_EQ(stats["routing_tokens"], 127);
    // 10, 20, 30, 40 and 50 ms: failed and unchanged rows count here too.
    EXPECT_EQ(stats["median_rovik_ms"], 30);
    EXPECT_EQ(stats["by_module"].size(), 2u);
    EXPECT_EQ(stats["by_module"][0]["module"], "chat");
    EXPECT_EQ(stats["by_module"][0]["requests"], 3);
    EXPECT_EQ(stats["by_module"][0]["changed"], 2);
    EXPECT_EQ(stats["by_module"][0]["tokens"], 120);
    EXPECT_FLOAT_EQ(stats["by_module"][0]["saved"].get<float>(), 0.0015F);
    // The document module's only changed row is the upgrade; its saving stays at 0 instead of
    // going to -0.001.
    EXPECT_EQ(stats["by_module"][1]["saved"], 0.0);
    // Equal counts keep their first appearance.
    EXPECT_EQ(stats["by_reason"].dump(), R"([{"reason":"rovik","count":3},{"reason":"routing-off","count":2}])");
    // "A" has 900 and 1100 ms, and the upper one is the median. "C" has one sample although two
    // rows chose it: the last row never sets request_ms.
    EXPECT_EQ(stats["timings"].dump(),
              R"([{"model":"A","samples":2,"median_ms":1100},{"model":"E","samples":1,"median_ms":500},)"
              R"({"model":"C","samples":1,"median_ms":700}])");
    EXPECT_EQ(stats["recent"][0]["created_at"], "2026-09-20T10:11:12");
    EXPECT_EQ(stats["recent"][0]["tokens_estimated"], true);
    EXPECT_EQ(stats["recent"][0]["rovik_choice"], nullptr);
}

TEST(RoutingStats, AnEmptyWindowIsAllZeroesAndRecentKeepsTheNewest25) {
    const core::Json empty = routing_stats({}, 1);
    // Comparing the text also pins the order of the keys, and that the two money sums stay
    // floating-point (0.0) while the counts are integers.
    EXPECT_EQ(empty.dump(),
              R"({"days":1,"requests":0,"changed":0,"downgrades":0,"upgrades":0,"failures":0,"prompt_tokens":0,)"
              R"("completion_tokens":0,"estimated_rows":0,"saved":0.0,"upgrade_spend":0.0,"routing_tokens":0,)"
              R"("median_rovik_ms":0,"by_module":[],"by_reason":[],"timings":[],"recent":[]})");
    std::vector<db::RovikDecision> rows;
    for (int i = 0; i < 30; ++i) {
        // All 30 rows carry the same created_at, so "0" to "24" below can come only from the order
        // of the input: the caller has to pass the newest rows first.
        rows.push_back(row("chat", "C", "C", "routing-off"));
        rows.back().id = std::to_string(i);
    }
    const core::Json stats = routing_stats(rows, 30);
    EXPECT_EQ(stats["requests"], 30);
    ASSERT_EQ(stats["recent"].size(), 25u);
    EXPECT_EQ(stats["recent"][0]["id"], "0");
    EXPECT_EQ(stats["recent"][24]["id"], "24");
}

}  // namespace
