// The answer-sheet commands' replies: a stored record as its JSON, or nothing once the store is
// done; a store failure is the reply's error text either way.
#pragma once

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace handlers::answer_sheets {

template <class T>
core::Result<core::Json> as_json(core::Result<T> result) {
    if (!result) return core::fail(result.error());
    return core::Json(*result);
}

inline core::Result<core::Json> as_null(core::Result<void> result) {
    if (!result) return core::fail(result.error());
    return core::Json(nullptr);
}

}  // namespace handlers::answer_sheets
