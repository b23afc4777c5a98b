// Statement composition: the text of each piece, written in one walk that also collects the bound
// values in placeholder order.
#include "db/query.h"

#include <algorithm>
#include <limits>

#include "db/column_values.h"

namespace db {

// ---- Writer --------------------------------------------------------------------------------------

std::string quote_identifier(std::string_view name) {
    std::string out = "`";
    for (const char c : name) {
        // A backtick inside the name is doubled so that it cannot end the quoting: a`b is written
        // as `a``b`.
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return out;
}

SqlWriter& SqlWriter::sql(std::string_view text) {
    // The text goes in as it stands, without quoting or escaping. Names belong in identifier() and
    // data in bind().
    out_.text += text;
    return *this;
}

SqlWriter& SqlWriter::identifier(std::string_view name) {
    out_.text += quote_identifier(name);
    return *this;
}

SqlWriter& SqlWriter::qualified(std::string_view table, std::string_view column) {
    identifier(table);
    out_.text += '.';
    return identifier(column);
}

SqlWriter& SqlWriter::bind(Value value) {
    // The placeholder and its value are added in the same step, so the nth "?" in the text belongs
    // to the nth entry of values. Writing a "?" through sql() would shift every value after it.
    out_.text += '?';
    out_.values.push_back(std::move(value));
    return *this;
}

// ---- Predicates ----------------------------------------------------------------------------------
namespace {

// Compares a column with a bound value. The operator brings its own spaces, and the outer
// parentheses let the piece be joined with AND or OR without precedence changing its meaning. op_
// is only a view, so it must point at text that outlives the node; the factories below pass string
// literals.
class CompareValue final : public PredicateNode {
public:
    CompareValue(Column column, std::string_view op, Value value)
        : column_(std::move(column)), op_(op), value_(std::move(value)) {}
    core::Result<void> write(SqlWriter& out) const override {
        out.sql("(").qualified(column_.table, column_.name).sql(op_).bind(value_).sql(")");
        return {};
    }

private:
    Column column_;
    std::string_view op_;
    Value value_;
};

// Both sides are quoted names, so this node binds no value: with " = " it gives "(`a`.`x` =
// `b`.`y`)".
class CompareColumns final : public PredicateNode {
public:
    CompareColumns(Column column, std::string_view op, Column other)
        : column_(std::move(column)), op_(op), other_(std::move(other)) {}
    core::Result<void> write(SqlWriter& out) const override {
        out.sql("(").qualified(column_.table, column_.name).sql(op_).qualified(other_.table, other_.name).sql(")");
        return {};
    }

private:
    Column column_;
    std::string_view op_;
    Column other_;
};

// A node of its own because SQL needs IS NULL here: a comparison with NULL through = or != is
// itself NULL and selects no row.
class NullTest final : public PredicateNode {
public:
    NullTest(Column column, bool is_null) : column_(std::move(column)), is_null_(is_null) {}
    core::Result<void> write(SqlWriter& out) const override {
        out.sql("(").qualified(column_.table, column_.name).sql(is_null_ ? " IS NULL" : " IS NOT NULL").sql(")");
        return {};
    }

private:
    Column column_;
    bool is_null_;
};

class Membership final : public PredicateNode {
public:
    Membership(Column column, std::vector<Value> values) : column_(std::move(column)), values_(std::move(values)) {}
    core::Result<void> write(SqlWriter& out) const override {
        // The text varies with the number of values, so it is never kept prepared.
        out.mark_not_cacheable();
        if (values_.empty()) {
            // An empty list matches no row, and this constant condition says so without naming the
            // column or binding anything.
            out.sql("(1=0)");
            return {};
        }
        out.sql("(").qualified(column_.table, column_.name).sql(" IN (");
        // One placeholder for each value, duplicates included: three values give "(`t`.`c` IN (?,
        // ?, ?))".
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (i > 0) out.sql(", ");
            out.bind(values_[i]);
        }
        out.sql("))");
        return {};
    }

private:
    Column column_;
    std::vector<Value> values_;
};

// Joins two predicates with AND or OR. The left side is written completely before the right one,
// which keeps the bound values in the order of their placeholders, and the parentheses keep nested
// junctions grouped as they were built.
class Junction final : public PredicateNode {
public:
    Junction(Predicate left, std::string_view op, Predicate right)
        : left_(std::move(left)), op_(op), right_(std::move(right)) {}
    core::Result<void> write(SqlWriter& out) const override {
        out.sql("(");
        // A failure leaves half a statement in the writer, so whoever started the walk must drop
        // the text; finish() does so.
        if (auto written = left_.write(out); !written) return written;
        out.sql(op_);
        if (auto written = right_.write(out); !written) return written;
        out.sql(")");
        return {};
    }

private:
    Predicate left_;
    std::string_view op_;
    Predicate right_;
};

template <class Node, class... Args>
Predicate make(Args&&... args) {
    // The node is created const: write() only reads it, so building a statement does not change
    // its predicates and they can be written again.
    return Predicate(std::make_shared<const Node>(std::forward<Args>(args)...));
}

}  // namespace

Predicate eq(Column column, Value value) { return make<CompareValue>(std::move(column), " = ", std::move(value)); }
Predicate ne(Column column, Value value) { return make<CompareValue>(std::move(column), " != ", std::move(value)); }
Predicate lt(Column column, Value value) { return make<CompareValue>(std::move(column), " < ", std::move(value)); }
Predicate ge(Column column, Value value) { return make<CompareValue>(std::move(column), " >= ", std::move(value)); }
// The overloads taking a second Column compare two columns; the ones taking a Value bind their
// right-hand side.
Predicate eq(Column column, Column other) { return make<CompareColumns>(std::move(column), " = ", std::move(other)); }
Predicate ne(Column column, Column other) { return make<CompareColumns>(std::move(column), " != ", std::move(other)); }
Predicate lt(Column column, Column other) { return make<CompareColumns>(std::move(column), " < ", std::move(other)); }
Predicate ge(Column column, Column other) { return make<CompareColumns>(std::move(column), " >= ", std::move(other)); }

Predicate like(Column column, std::string pattern) {
    // The pattern is bound as given, so % and _ in it act as LIKE wildcards; a caller who wants
    // them literally has to deal with that beforehand.
    return make<CompareValue>(std::move(column), " LIKE ", Value(std::move(pattern)));
}

Predicate is_null(Column column) { return make<NullTest>(std::move(column), true); }
Predicate is_not_null(Column column) { return make<NullTest>(std::move(column), false); }

Predicate in(Column column, std::vector<Value> values) { return make<Membership>(std::move(column), std::move(values)); }

Predicate both(Predicate left, Predicate right) { return make<Junction>(std::move(left), " AND ", std::move(right)); }
Predicate either(Predicate left, Predicate right) { return make<Junction>(std::move(left), " OR ", std::move(right)); }

namespace {

void add_filter(std::optional<Predicate>& current, Predicate added) {
    // The first condition stands alone and each later one is joined with AND, so filters a, b and
    // c end up as ((a AND b) AND c). A later filter can therefore only narrow the statement. An OR
    // has to be built with either() and passed in as one predicate.
    current = current ? both(std::move(*current), std::move(added)) : std::move(added);
}

core::Result<Sql> finish(const auto& statement) {
    // Each build starts with an empty writer, so building the same statement twice gives the same
    // text, and a failed walk leaves nothing behind.
    SqlWriter out;
    if (auto written = statement.write(out); !written) return core::fail(written.error());
    return out.take();
}

}  // namespace

// ---- Select --------------------------------------------------------------------------------------

Select& Select::columns(std::vector<std::string> names) {
    columns_ = std::move(names);
    // Of columns() and count() the later call decides what is selected. count() leaves the column
    // list in place, but write() ignores it while count_ is set.
    count_ = false;
    return *this;
}

Select& Select::count() {
    count_ = true;
    return *this;
}

Select& Select::filter(Predicate predicate) {
    add_filter(filter_, std::move(predicate));
    return *this;
}

Select& Select::filter(std::optional<Predicate> predicate) {
    // An absent predicate leaves the filter as it was, so optional search conditions can be passed
    // without a test at the call.
    if (predicate) add_filter(filter_, std::move(*predicate));
    return *this;
}

Select& Select::order_by(std::string column, Direction direction) {
    // Terms add up in call order: the first is the main sort key and later ones break its ties.
    order_.emplace_back(std::move(column), direction);
    return *this;
}

Select& Select::limit(std::int64_t rows) {
    limit_ = rows;
    return *this;
}

Select& Select::offset(std::int64_t rows) {
    offset_ = rows;
    return *this;
}

Select Select::count_query() const {
    // Takes over only the table and the filter. Order, limit and offset stay behind, so a query
    // for one page can be counted for the total of matching rows: with 45 matches and a limit of
    // 20 the count is 45.
    Select counted(table_);
    counted.count_ = true;
    counted.filter_ = filter_;
    return counted;
}

// Writes the clauses in the order SQL demands, whatever the order of the setter calls. The values
// follow the same order: those of the filter first, then the limit, then the offset.
core::Result<void> Select::write(SqlWriter& out) const {
    out.sql("SELECT ");
    if (count_) {
        out.sql("COUNT(*)");
    } else {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) out.sql(", ");
            out.qualified(table_, columns_[i]);
        }
    }
    out.sql(" FROM ").identifier(table_);
    if (filter_) {
        out.sql(" WHERE ");
        if (auto written = filter_->write(out); !written) return written;
    }
    if (!order_.empty()) {
        out.sql(" ORDER BY ");
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (i > 0) out.sql(", ");
            out.qualified(table_, order_[i].first).sql(order_[i].second == Direction::Asc ? " ASC" : " DESC");
        }
    }
    // The limit is bound, not written as a number, so pages of different size share one text and
    // with it one cached statement.
    if (limit_) out.sql(" LIMIT ").bind(*limit_);
    if (offset_) {
        // SQLite has no OFFSET without LIMIT; -1 means no limit.
        if (!limit_) out.sql(" LIMIT -1 ");
        out.sql(" OFFSET ").bind(*offset_);
    }
    return {};
}

core::Result<Sql> Select::build() const { return finish(*this); }

// ---- Insert --------------------------------------------------------------------------------------

Insert Insert::replace(std::string table) {
    Insert statement(std::move(table));
    // In SQLite, REPLACE deletes the row that conflicts on a unique key and inserts a new one.
    // Columns not given a value fall back to their defaults instead of keeping what the old row
    // held.
    statement.replace_ = true;
    return statement;
}

Insert& Insert::value(std::string column, Value v) {
    values_.emplace_back(std::move(column), std::move(v));
    return *this;
}

core::Result<void> Insert::write(SqlWriter& out) const {
    out.sql(replace_ ? "REPLACE" : "INSERT").sql(" INTO ").identifier(table_).sql(" ");
    // With no columns there are no lists to write; this form lets SQLite fill the row from the
    // column defaults.
    if (values_.empty()) {
        out.sql("DEFAULT VALUES");
        return {};
    }
    out.sql("(");
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) out.sql(", ");
        out.identifier(values_[i].first);
    }
    out.sql(") VALUES (");
    // Walks the same vector as the column loop, so the nth value lands in the nth named column.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) out.sql(", ");
        out.bind(values_[i].second);
    }
    out.sql(")");
    return {};
}

core::Result<Sql> Insert::build() const { return finish(*this); }

// ---- Update --------------------------------------------------------------------------------------

Update& Update::set(std::string column, Value value) {
    assignments_.push_back({std::move(column), std::move(value)});
    return *this;
}

Update& Update::set_current_timestamp(std::string column) {
    // The absent value is a marker: write() turns it into CURRENT_TIMESTAMP, so the time comes
    // from SQLite when the statement runs and nothing is bound for it.
    assignments_.push_back({std::move(column), std::nullopt});
    return *this;
}

Update& Update::filter(Predicate predicate) {
    add_filter(filter_, std::move(predicate));
    return *this;
}

core::Result<void> Update::write(SqlWriter& out) const {
    // SET needs at least one assignment, so an update without changes fails with kNoChanges before
    // any text is written.
    if (assignments_.empty()) return core::fail(std::string(kNoChanges));
    out.sql("UPDATE ").identifier(table_).sql(" SET ");
    for (std::size_t i = 0; i < assignments_.size(); ++i) {
        if (i > 0) out.sql(", ");
        // The column stands without its table here, since SQLite does not accept a qualified name
        // on the left of an assignment.
        out.identifier(assignments_[i].column).sql(" = ");
        if (assignments_[i].value) {
            out.bind(*assignments_[i].value);
        } else {
            out.sql("CURRENT_TIMESTAMP");
        }
    }
    // Without a filter there is no WHERE, and the update applies to every row of the table.
    if (filter_) {
        out.sql(" WHERE ");
        if (auto written = filter_->write(out); !written) return written;
    }
    return {};
}

core::Result<Sql> Update::build() const { return finish(*this); }

// ---- Delete --------------------------------------------------------------------------------------

Delete& Delete::filter(Predicate predicate) {
    add_filter(filter_, std::move(predicate));
    return *this;
}

core::Result<void> Delete::write(SqlWriter& out) const {
    out.sql("DELETE").sql(" FROM ").identifier(table_);
    // Without a filter the statement deletes every row of the table, so a caller with an optional
    // condition must decide what its absence means.
    if (filter_) {
        out.sql(" WHERE ");
        if (auto written = filter_->write(out); !written) return written;
    }
    return {};
}

core::Result<Sql> Delete::build() const { return finish(*this); }

// ---- Running -------------------------------------------------------------------------------------

core::Result<Statement> prepare(Connection& conn, const Sql& sql) {
    // A text of fixed shape is kept prepared on the connection; one with an IN list varies with
    // its number of values and is prepared afresh each time.
    auto stmt = sql.cacheable ? conn.prepare_cached(sql.text) : conn.prepare(sql.text);
    if (!stmt) return core::fail(stmt.error());
    // Text and values come from the same walk, so their counts agree. Binding comes before the
    // first step, and a failure here means the statement is not run.
    if (auto bound = stmt->bind_all(sql.values); !bound) return core::fail(bound.error());
    return stmt;
}

core::Result<std::int64_t> execute(Connection& conn, const Sql& sql) {
    auto stmt = prepare(conn, sql);
    if (!stmt) return core::fail(stmt.error());
    return stmt->run();
}

namespace {
core::Result<std::int64_t> build_and_execute(Connection& conn, const auto& statement) {
    // A statement that cannot be built, such as an update with no assignments, fails here before
    // the connection is touched.
    auto sql = statement.build();
    if (!sql) return core::fail(sql.error());
    return execute(conn, *sql);
}
}  // namespace

core::Result<std::int64_t> execute(Connection& conn, const Insert& statement) { return build_and_execute(conn, statement); }
core::Result<std::int64_t> execute(Connection& conn, const Update& statement) { return build_and_execute(conn, statement); }
core::Result<std::int64_t> execute(Connection& conn, const Delete& statement) { return build_and_execute(conn, statement); }

core::Result<std::int64_t> count(Connection& conn, const Select& query) {
    // Counts through count_query(), so a limit or offset set on the query does not lower the
    // result.
    auto sql = query.count_query().build();
    if (!sql) return core::fail(sql.error());
    auto stmt = prepare(conn, *sql);
    if (!stmt) return core::fail(stmt.error());
    auto row = stmt->step();
    if (!row) return core::fail(row.error());
    // COUNT(*) yields one row even when nothing matches, with 0 in it. No row at all is therefore
    // treated as an error and not as zero.
    if (!*row) return core::fail("Record not found");
    return stmt->column_int64(0);
}

// ---- Paging --------------------------------------------------------------------------------------

std::int64_t page_offset(std::int64_t page, std::int64_t page_size) {
    std::int64_t skip = 0;
    // Pages are numbered from 1: page 3 with a size of 20 skips (3 - 1) * 20 = 40 rows. The
    // builtins return true on overflow, so the product is returned only when both steps fit in 64
    // bits.
    if (!__builtin_sub_overflow(page, 1, &skip) && !__builtin_mul_overflow(skip, page_size, &skip)) return skip;
    // Only far-out pages overflow; the sign of the true product tells which end it saturates to.
    const bool negative = (page < 1) != (page_size < 0);
    // The largest possible page with a size of 2 overflows in the multiplication; both are
    // positive, so the result is the maximum, an offset beyond any row.
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t page_count(std::int64_t total, std::int64_t page_size) {
    // Nothing to show, or a size that cannot divide, counts as zero pages; this also keeps the
    // division below from dividing by zero.
    if (page_size <= 0 || total <= 0) return 0;
    // Rounds up through the remainder: 40 rows at 20 a page give 2 pages, 41 give 3. Adding
    // page_size - 1 first would give the same but could overflow near the maximum.
    return total / page_size + (total % page_size != 0 ? 1 : 0);
}

// ---- Column names from outside -------------------------------------------------------------------

core::Result<void> check_columns(Connection& conn, std::string_view table, const std::vector<std::string>& names) {
    auto columns = conn.table_columns(table);
    if (!columns) return core::fail(columns.error());
    for (const auto& name : names) {
        if (std::find(columns->begin(), columns->end(), name) == columns->end()) {
            return core::fail("no such column: " + name);
        }
    }
    return {};
}

namespace {

// Each text must be one the row reader can decode again for its column's declared type and into
// its record field.
core::Result<void> check_column_texts(Connection& conn, std::string_view table, const ColumnMap& fields,
                                      const std::vector<std::string>& int32_columns) {
    auto columns = declared_column_types(conn, table);
    if (!columns) return core::fail(columns.error());
    for (const auto& [name, text] : fields) {
        const auto column =
            std::find_if(columns->begin(), columns->end(), [&](const auto& c) { return c.first == name; });
        // Reports the same message as check_columns, so the answer does not depend on which check
        // meets the unknown name.
        if (column == columns->end()) return core::fail("no such column: " + name);
        // A column listed in int32_columns is checked at 32 bits and the others at 64, because the
        // record field may be narrower than what SQLite stores: 3000000000 is above the 32-bit
        // maximum of 2147483647 but fits in 64 bits.
        const bool narrow = std::find(int32_columns.begin(), int32_columns.end(), name) != int32_columns.end();
        const IntegerWidth width = narrow ? IntegerWidth::Bits32 : IntegerWidth::Bits64;
        if (auto checked = check_column_text(name, column->second, text, width); !checked) return checked;
    }
    return {};
}

}  // namespace

core::Result<std::int64_t> update_columns_by_id(Connection& conn, std::string_view table, std::string_view id_column,
                                                std::string_view id, const ColumnMap& fields,
                                                const std::vector<std::string>& int32_columns) {
    // Tested before anything is read from the database, with the same message an empty Update
    // gives.
    if (fields.empty()) return core::fail(std::string(kNoChanges));
    std::vector<std::string> names;
    names.reserve(fields.size() + 1);
    for (const auto& field : fields) names.push_back(field.first);
    // The id column is checked along with the fields, since its name also goes into the statement.
    names.emplace_back(id_column);
    if (auto checked = check_columns(conn, table, names); !checked) return core::fail(checked.error());
    // Runs after the name check and before the update is built, so one bad text keeps the whole
    // update from running and no field is changed alone.
    if (auto values = check_column_texts(conn, table, fields, int32_columns); !values) return core::fail(values.error());

    Update statement{std::string(table)};
    // Each field is bound as a value, and SQLite applies the affinity of the column on storing:
    // the text "42" becomes the integer 42 in an INTEGER column.
    for (const auto& [column, text] : fields) statement.set(column, Value(text));
    // The id is bound last, after the field values, as in "UPDATE `t` SET `a` = ?, `b` = ? WHERE
    // (`t`.`id` = ?)". An id that matches no row is not an error in SQL; the update then changes
    // nothing.
    statement.filter(eq(Column{std::string(table), std::string(id_column)}, Value(std::string(id))));
    return execute(conn, statement);
}

}  // namespace db
