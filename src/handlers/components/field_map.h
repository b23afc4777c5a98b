// The field map of the column-map update commands: a JSON object whose keys name columns and whose
// values are the new column values, every one a JSON string. Read by the dispatcher like any other
// argument type, so a value of another type rejects the call before its body runs.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "db/query.h"

namespace handlers::components {

struct FieldMap {
    db::ColumnMap fields;  // in the order the object lists them

    // Not an object: "invalid type: {found}, expected a map"; a value that is not a string: the
    // text reader's "invalid type: {found}, expected a string".
    static core::Result<FieldMap> from_json(const core::Json& json);
};

}  // namespace handlers::components
