// An iterative walk that measures how deep a JSON value nests, and the depth test of JSON texts.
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

bool json_text_too_deep(std::string_view text) {
    const Result<Json> parsed = parse_json(text);
    return !parsed && parsed.error() == kJsonTextTooDeepError;
}

}  // namespace core
