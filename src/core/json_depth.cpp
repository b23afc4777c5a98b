// An iterative walk that measures how deep a JSON value nests.
#include "core/json_depth.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

bool json_nested_too_deep(const core::Json& value) {
    std::vector<std::pair<const core::Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth > kMaxJsonNesting) return true;
        for (const core::Json& child : *current) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace core
