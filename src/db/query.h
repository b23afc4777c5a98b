// Statement composition: SELECT, INSERT (and REPLACE), UPDATE and DELETE statements assembled from
// typed pieces that write their own text. Every value becomes a "?" placeholder and a bound value
// collected by the same walk that writes the text, so the two cannot disagree; names are written
// between backticks. Two statements built from the same pieces always have the same text.
//
//   SELECT `t`.`a`, `t`.`b` FROM `t` WHERE ((`t`.`a` = ?) AND (`t`.`b` IN (?, ?))) ORDER BY `t`.`a` DESC LIMIT ?
//   INSERT INTO `t` (`a`, `b`) VALUES (?, ?)        UPDATE `t` SET `a` = ?, `updated_at` = CURRENT_TIMESTAMP WHERE (`t`.`id` = ?)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Values --------------------------------------------------------------------------------------

// How record values are bound: booleans as 1 and 0, 32-bit integers and single-precision numbers
// widened, timestamps as their stored text, an absent optional as NULL.
inline Value to_value(std::string v) { return Value(std::move(v)); }
inline Value to_value(const char* v) { return Value(std::string(v)); }
inline Value to_value(std::string_view v) { return Value(std::string(v)); }
inline Value to_value(bool v) { return Value(static_cast<std::int64_t>(v ? 1 : 0)); }
inline Value to_value(std::int32_t v) { return Value(static_cast<std::int64_t>(v)); }
inline Value to_value(std::int64_t v) { return Value(v); }
inline Value to_value(double v) { return Value(v); }
inline Value to_value(float v) { return Value(static_cast<double>(v)); }
inline Value to_value(Timestamp v) { return Value(to_store_text(v)); }
inline Value to_value(Blob v) { return Value(std::move(v)); }
template <class T>
Value to_value(const std::optional<T>& v) {
    return v ? to_value(*v) : Value(nullptr);
}

// ---- The writer every piece writes into ----------------------------------------------------------

// A composed statement: its text, the values of its placeholders in order, and whether the text
// may be kept prepared on a connection (not when it holds an IN list, whose text varies).
struct Sql {
    std::string text;
    std::vector<Value> values;
    bool cacheable = true;
};

class SqlWriter {
public:
    SqlWriter& sql(std::string_view text);
    // `name`, a backtick inside the name doubled.
    SqlWriter& identifier(std::string_view name);
    // `table`.`column`
    SqlWriter& qualified(std::string_view table, std::string_view column);
    // "?" and its value.
    SqlWriter& bind(Value value);
    void mark_not_cacheable() { out_.cacheable = false; }

    Sql take() { return std::move(out_); }

private:
    Sql out_;
};

// `name` with backticks doubled.
std::string quote_identifier(std::string_view name);

// ---- Predicates ----------------------------------------------------------------------------------

// A column named by its table, written qualified: `chat_messages`.`created_at`.
struct Column {
    std::string table;
    std::string name;
};

// One fragment of a filter tree; immutable, so trees share their branches.
class PredicateNode {
public:
    virtual ~PredicateNode() = default;
    virtual core::Result<void> write(SqlWriter& out) const = 0;
};

class Predicate {
public:
    explicit Predicate(std::shared_ptr<const PredicateNode> node) : node_(std::move(node)) {}
    core::Result<void> write(SqlWriter& out) const { return node_->write(out); }

private:
    std::shared_ptr<const PredicateNode> node_;
};

// "(" column op "?" ")"
Predicate eq(Column column, Value value);
Predicate ne(Column column, Value value);
Predicate lt(Column column, Value value);
Predicate ge(Column column, Value value);
// "(" column op second column ")"
Predicate eq(Column column, Column other);
Predicate ne(Column column, Column other);
Predicate lt(Column column, Column other);
Predicate ge(Column column, Column other);
// "(" column " LIKE " "?" ")": the caller builds the pattern; "%" and "_" in it are wildcards.
Predicate like(Column column, std::string pattern);
// "(" column " IS NULL" ")" / "(" column " IS NOT NULL" ")"
Predicate is_null(Column column);
Predicate is_not_null(Column column);
// "(" column " IN (" "?, ?" "))"; an empty list writes "(1=0)", binds nothing and matches nothing.
Predicate in(Column column, std::vector<Value> values);
// "(" left " AND " right ")" / "(" left " OR " right ")"
Predicate both(Predicate left, Predicate right);
Predicate either(Predicate left, Predicate right);

// ---- Statements ----------------------------------------------------------------------------------

enum class Direction { Asc, Desc };

class Select {
public:
    explicit Select(std::string table) : table_(std::move(table)) {}

    // The selection: columns of the table, in this order, or the count.
    Select& columns(std::vector<std::string> names);
    Select& count();
    // The first filter stands alone; each later one wraps what is there: "(" previous " AND " new ")".
    Select& filter(Predicate predicate);
    Select& filter(std::optional<Predicate> predicate);
    // One more order term: the qualified column and " ASC" or " DESC".
    Select& order_by(std::string column, Direction direction = Direction::Asc);
    Select& limit(std::int64_t rows);
    Select& offset(std::int64_t rows);

    // The same table and filter, selecting COUNT(*), with no ordering and no page: the total that
    // accompanies a paged list.
    Select count_query() const;

    const std::string& table() const { return table_; }
    core::Result<void> write(SqlWriter& out) const;
    core::Result<Sql> build() const;

private:
    std::string table_;
    std::vector<std::string> columns_;
    bool count_ = false;
    std::optional<Predicate> filter_;
    std::vector<std::pair<std::string, Direction>> order_;
    std::optional<std::int64_t> limit_;
    std::optional<std::int64_t> offset_;
};

// INSERT INTO `t` (`a`, `b`) VALUES (?, ?); with no value at all, INSERT INTO `t` DEFAULT VALUES.
// Replace() writes REPLACE instead of INSERT: a row with the same key is removed first, so every
// column the statement leaves out takes its default again.
class Insert {
public:
    explicit Insert(std::string table) : table_(std::move(table)) {}
    static Insert replace(std::string table);

    Insert& value(std::string column, Value value);
    // An absent value leaves the column out, so it takes its default (or NULL).
    template <class T>
    Insert& value_if_present(std::string column, const std::optional<T>& v) {
        if (v) value(std::move(column), to_value(*v));
        return *this;
    }

    core::Result<void> write(SqlWriter& out) const;
    core::Result<Sql> build() const;

private:
    std::string table_;
    bool replace_ = false;
    std::vector<std::pair<std::string, Value>> values_;
};

// UPDATE `t` SET `a` = ?, `updated_at` = CURRENT_TIMESTAMP [WHERE filter]. An update with no
// assignment fails to build.
class Update {
public:
    explicit Update(std::string table) : table_(std::move(table)) {}

    // Every assignment is written; an absent optional value binds NULL.
    Update& set(std::string column, Value value);
    Update& set_current_timestamp(std::string column = "updated_at");
    Update& filter(Predicate predicate);

    core::Result<void> write(SqlWriter& out) const;
    core::Result<Sql> build() const;

private:
    struct Assignment {
        std::string column;
        std::optional<Value> value;  // none: CURRENT_TIMESTAMP
    };
    std::string table_;
    std::vector<Assignment> assignments_;
    std::optional<Predicate> filter_;
};

// DELETE FROM `t` [WHERE filter]
class Delete {
public:
    explicit Delete(std::string table) : table_(std::move(table)) {}
    Delete& filter(Predicate predicate);

    core::Result<void> write(SqlWriter& out) const;
    core::Result<Sql> build() const;

private:
    std::string table_;
    std::optional<Predicate> filter_;
};

// The text of an update that sets no column.
inline constexpr std::string_view kNoChanges = "There are no changes to save. This query cannot be built";

// ---- Running -------------------------------------------------------------------------------------

// Prepares the text (kept prepared on the connection when `cacheable`), binds its values; the
// statement is then ready to step.
core::Result<Statement> prepare(Connection& conn, const Sql& sql);

// Runs a write statement; answers the rows changed.
core::Result<std::int64_t> execute(Connection& conn, const Sql& sql);
core::Result<std::int64_t> execute(Connection& conn, const Insert& statement);
core::Result<std::int64_t> execute(Connection& conn, const Update& statement);
core::Result<std::int64_t> execute(Connection& conn, const Delete& statement);

// Runs the COUNT(*) form of `query` (same filter, no ordering or page).
core::Result<std::int64_t> count(Connection& conn, const Select& query);

// ---- Paging --------------------------------------------------------------------------------------

// The rows a page skips: (page - 1) * page_size, saturating instead of overflowing. Page 0 gives a
// negative offset, which the store treats as 0.
std::int64_t page_offset(std::int64_t page, std::int64_t page_size);

// The number of pages `total` rows fill: the quotient rounded up; 0 when the page size is 0 or
// below (an empty page size holds nothing, rather than dividing by zero).
std::int64_t page_count(std::int64_t total, std::int64_t page_size);

// ---- Column names from outside -------------------------------------------------------------------

// Fails with "no such column: <name>" unless every name is a column of `table` (its column list
// read with table_info, cached on the connection). Run before any SQL is built from such names.
core::Result<void> check_columns(Connection& conn, std::string_view table, const std::vector<std::string>& names);

// Column names mapped to new texts, as the web interface sends them for a column-map update.
using ColumnMap = std::vector<std::pair<std::string, std::string>>;

// The column-map update: sets each named column of the rows whose `id_column` equals `id` to the
// given text, in map order. Every name is checked first; an unknown one, or an empty map, changes
// nothing and fails. So does a text the row reader could not decode again for its column's
// declared type (check_column_text: a time column, an integer column), or outside the range of
// the 32-bit record field a column of `int32_columns` is read into. Answers the rows changed.
// The store's updates go through update_record_columns (record.h), which names those columns from
// the record's field table.
core::Result<std::int64_t> update_columns_by_id(Connection& conn, std::string_view table, std::string_view id_column,
                                                std::string_view id, const ColumnMap& fields,
                                                const std::vector<std::string>& int32_columns = {});

}  // namespace db
