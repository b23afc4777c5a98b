// The routing panel's figures over one account's decisions of a window: counts, token sums,
// savings and upgrade spend from the costs recorded at decision time, the router's and each
// model's median time, per module and per reason tables, and the 25 newest rows. A pure reduction
// of the rows in one pass; the command reads them with db::load_rovik_stats_decisions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json.h"
#include "db/rows_routing.h"

namespace handlers::routing {

// The median by taking the value at position n / 2 of the sorted values (the upper of the two
// middle values for an even count, no averaging); 0 for no values.
std::int64_t median_of(std::vector<std::int64_t> values);

// The statistics object of `rows` (newest first) for a window of `days`.
core::Json routing_stats(const std::vector<db::RovikDecision>& rows, std::int64_t days);

}  // namespace handlers::routing
