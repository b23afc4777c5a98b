// Decoding of one column into a record field, by the field's type: integers and reals with
// SQLite's conversions, booleans as any non-zero integer, timestamps from their stored text.
#include "db/record.h"

namespace db {
namespace {

// Fails when the row has no column `index` or the column holds NULL (the field is required).
core::Result<void> require(const Statement& row, int index) {
    if (index >= row.column_count()) return core::fail(std::string(kEndOfRow));
    if (row.is_null(index)) return core::fail(std::string(kUnexpectedNull));
    return {};
}

}  // namespace

std::string field_error(std::string_view name, std::string_view cause) {
    return "Error deserializing field '" + std::string(name) + "': " + std::string(cause);
}

core::Result<void> read_field(const Statement& row, int index, std::string& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = row.column_text(index);
    return {};
}

core::Result<void> read_field(const Statement& row, int index, std::int32_t& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = row.column_int32(index);
    return {};
}

core::Result<void> read_field(const Statement& row, int index, std::int64_t& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = row.column_int64(index);
    return {};
}

core::Result<void> read_field(const Statement& row, int index, double& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = row.column_double(index);
    return {};
}

core::Result<void> read_field(const Statement& row, int index, float& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = static_cast<float>(row.column_double(index));
    return {};
}

core::Result<void> read_field(const Statement& row, int index, bool& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = row.column_int64(index) != 0;
    return {};
}

core::Result<void> read_field(const Statement& row, int index, Timestamp& out) {
    if (auto ok = require(row, index); !ok) return ok;
    auto parsed = parse_timestamp(row.column_text(index));
    if (!parsed) return core::fail(parsed.error());
    out = *parsed;
    return {};
}

core::Result<void> read_field(const Statement& row, int index, Blob& out) {
    if (auto ok = require(row, index); !ok) return ok;
    out = row.column_blob(index);
    return {};
}

}  // namespace db
