// The nesting limit of JSON values and texts: serialising and copying a JSON value recurse once per
// level, so a hostile value 100,000 levels deep would exhaust the stack. Real documents stay far
// below the limit. The secure store checks the values it writes; imports check the documents they
// keep as the text they came in.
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

// The error parse_json and parse_json_strict answer for a text nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kJsonTextTooDeepError = "Invalid JSON: nested deeper than 512 levels";

// Whether parse_json refuses `text` for its nesting alone (a container deeper than kMaxJsonDepth
// opens before any other fault). For callers that keep other malformed text as it stands (a
// stored document, a bundle file) but must refuse this one.
bool json_text_too_deep(std::string_view text);

}  // namespace core
