// Row records: a plain struct per row shape and a field table that drives its select list, its
// positional decoding and its JSON form (record_json.h). A new record is a struct, a
// RecordTraits specialisation and the SQL that reads or writes it:
//
//   struct Grid { std::optional<std::string> id, total, user_id; };
//   template <> struct db::RecordTraits<Grid> {
//       static constexpr std::string_view table = "grids";
//       static constexpr auto fields = std::tuple{field("id", &Grid::id), field("total", &Grid::total),
//                                                 field("user_id", &Grid::user_id)};
//   };
//   auto grids = db::load_all<Grid>(conn, db::select_records<Grid>());
//
// Field types: std::string, std::int32_t, std::int64_t, double, float, bool, Timestamp, Blob and
// std::optional of each (optional where the column may hold NULL). Decoding reads the columns in
// field order: a missing column fails with "Unexpected end of row", NULL in a required field with
// "Unexpected null for non-null column", a bad timestamp with "Invalid datetime <text>"; each is
// reported as "Error deserializing field '<name>': <cause>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/query.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// How a field appears in the record's JSON form.
enum class InJson {
    AsIs,   // its value
    Null,   // its key with null, whatever the value (secrets that never leave the store)
};

template <class R, class T>
struct Field {
    std::string_view name;
    T R::*member;
    InJson json = InJson::AsIs;
    std::string_view json_key{};  // the key in the JSON form when it is not the column name

    constexpr std::string_view key() const { return json_key.empty() ? name : json_key; }
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member, InJson json = InJson::AsIs) {
    return Field<R, T>{name, member, json};
}

// A field whose JSON key differs from its column name (`type` written as "type_").
template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member, std::string_view json_key) {
    return Field<R, T>{name, member, InJson::AsIs, json_key};
}

// Specialised once per record: `table` (the table it is read from) and `fields` (a tuple of
// field(...) in the order of the select list).
template <class R>
struct RecordTraits;

// ---- Decoding one column -------------------------------------------------------------------------

inline constexpr std::string_view kEndOfRow = "Unexpected end of row";
inline constexpr std::string_view kUnexpectedNull = "Unexpected null for non-null column";
inline constexpr std::string_view kRecordNotFound = "Record not found";

core::Result<void> read_field(const Statement& row, int index, std::string& out);
core::Result<void> read_field(const Statement& row, int index, std::int32_t& out);
core::Result<void> read_field(const Statement& row, int index, std::int64_t& out);
core::Result<void> read_field(const Statement& row, int index, double& out);
core::Result<void> read_field(const Statement& row, int index, float& out);
core::Result<void> read_field(const Statement& row, int index, bool& out);
core::Result<void> read_field(const Statement& row, int index, Timestamp& out);
core::Result<void> read_field(const Statement& row, int index, Blob& out);

template <class T>
core::Result<void> read_field(const Statement& row, int index, std::optional<T>& out) {
    if (index >= row.column_count()) return core::fail(std::string(kEndOfRow));
    if (row.is_null(index)) {
        out.reset();
        return {};
    }
    T value{};
    if (auto read = read_field(row, index, value); !read) return read;
    out = std::move(value);
    return {};
}

std::string field_error(std::string_view name, std::string_view cause);

// ---- Records -------------------------------------------------------------------------------------

// The column names of R, in field order.
template <class R>
std::vector<std::string> record_columns() {
    std::vector<std::string> names;
    std::apply([&](const auto&... f) { (names.emplace_back(f.name), ...); }, RecordTraits<R>::fields);
    return names;
}

namespace detail {
template <class T>
inline constexpr bool kIsInt32 = std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::optional<std::int32_t>>;
}  // namespace detail

// The column names of R's 32-bit integer fields, in field order: the reader keeps only the low 32
// bits of what such a column stores.
template <class R>
std::vector<std::string> int32_columns() {
    std::vector<std::string> names;
    std::apply(
        [&](const auto&... f) {
            ((detail::kIsInt32<std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>>
                  ? static_cast<void>(names.emplace_back(f.name))
                  : static_cast<void>(0)),
             ...);
        },
        RecordTraits<R>::fields);
    return names;
}

// The column-map update (update_columns_by_id) of R's table by its "id" column, with every 32-bit
// field of R held to its range: a value the record could not hold is refused, not cut to 32 bits.
template <class R>
core::Result<std::int64_t> update_record_columns(Connection& conn, std::string_view id, const ColumnMap& fields) {
    return update_columns_by_id(conn, RecordTraits<R>::table, "id", id, fields, int32_columns<R>());
}

// SELECT of every field of R from its table (or from `table`, a table with the same columns); add
// filters, ordering and a page as needed.
template <class R>
Select select_records(std::string_view table = RecordTraits<R>::table) {
    Select query{std::string(table)};
    query.columns(record_columns<R>());
    return query;
}

namespace detail {
template <class R, class F>
bool decode_field(const Statement& row, int& index, R& record, const F& f, std::string& error) {
    if (auto read = read_field(row, index, record.*(f.member)); !read) {
        error = field_error(f.name, read.error());
        return false;
    }
    ++index;
    return true;
}
}  // namespace detail

// Decodes the current row of `row` into R, field by field in order, stopping at the first failure.
template <class R>
core::Result<R> decode_row(const Statement& row) {
    R record{};
    std::string error;
    int index = 0;
    std::apply([&](const auto&... f) { (detail::decode_field(row, index, record, f, error) && ...); },
               RecordTraits<R>::fields);
    if (!error.empty()) return core::fail(std::move(error));
    return record;
}

// Every row of the query, in the store's order; the first row that fails to decode fails the whole load.
template <class R>
core::Result<std::vector<R>> load_all(Connection& conn, const Select& query) {
    auto sql = query.build();
    if (!sql) return core::fail(sql.error());
    auto stmt = prepare(conn, *sql);
    if (!stmt) return core::fail(stmt.error());
    std::vector<R> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return core::fail(has_row.error());
        if (!*has_row) break;
        auto record = decode_row<R>(*stmt);
        if (!record) return core::fail(record.error());
        rows.push_back(std::move(*record));
    }
    return rows;
}

// The first row (the query gets LIMIT 1), or "Record not found".
template <class R>
core::Result<R> load_first(Connection& conn, Select query) {
    query.limit(1);
    auto rows = load_all<R>(conn, query);
    if (!rows) return core::fail(rows.error());
    if (rows->empty()) return core::fail(std::string(kRecordNotFound));
    return std::move(rows->front());
}

// As load_first, with a missing row as an absent result.
template <class R>
core::Result<std::optional<R>> load_optional(Connection& conn, Select query) {
    auto row = load_first<R>(conn, std::move(query));
    if (row) return std::optional<R>(std::move(*row));
    if (row.error() == kRecordNotFound) return std::optional<R>();
    return core::fail(row.error());
}

namespace detail {
template <class T>
void add_insert_value(Insert& statement, std::string_view name, const T& value) {
    statement.value(std::string(name), to_value(value));
}
template <class T>
void add_insert_value(Insert& statement, std::string_view name, const std::optional<T>& value) {
    statement.value_if_present(std::string(name), value);
}
}  // namespace detail

// INSERT of every field of R into its table (or into `table`, a table with the same columns); an
// absent optional leaves its column out.
template <class R>
Insert insert_record(const R& record, std::string_view table = RecordTraits<R>::table) {
    Insert statement{std::string(table)};
    std::apply([&](const auto&... f) { (detail::add_insert_value(statement, f.name, record.*(f.member)), ...); },
               RecordTraits<R>::fields);
    return statement;
}

}  // namespace db
