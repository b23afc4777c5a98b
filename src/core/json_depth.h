// The nesting limit of JSON values the secure store writes: serialising and copying a JSON value
// recurse once per level, so a hostile value 100,000 levels deep would exhaust the stack. Real
// documents stay far below the limit.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace core {

// The same limit the JSON reader applies to texts (core::kMaxJsonDepth), for values built in memory.
inline constexpr std::size_t kMaxJsonNesting = core::kMaxJsonDepth;
inline constexpr std::string_view kJsonTooDeep = "nesting deeper than 512 levels";

// True when arrays or objects in `value` nest deeper than kMaxJsonNesting (checked without recursion).
bool json_nested_too_deep(const core::Json& value);

}  // namespace core
