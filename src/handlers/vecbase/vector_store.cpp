// The vector store (see vector_store.h).
#include "handlers/vecbase/vector_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/private_files.h"
#include "db/sqlite.h"

namespace handlers::vecbase {

namespace fs = std::filesystem;

namespace {

// Keeps PDF chunks and chat messages with their vectors in a SQLite file and answers nearest-row
// searches by scanning an in-memory copy of the table. A Store owns one connection, while Stores
// on the same file in one process share one copy and its mutex. A write raises the table's
// generation in its own transaction and then patches the copy; a search compares that number,
// reloads the copy if it differs, ranks rows in memory and reads the hits back by rowid. A table
// has to exist, through open_table, before it is written or searched.
constexpr std::size_t kVectorBytes = kDimension * sizeof(float);
constexpr int kBusyTimeoutMs = 30000;

// What the generic code needs to know of one table. The order of filter_columns is a contract:
// refresh selects the columns in it, filter_texts lists a row's values in it and compile turns a
// name into a position in it.
struct TableShape {
    std::string_view name;
    std::string_view create_sql;
    std::vector<std::string_view> filter_columns;  // text columns a filter may name
};

const TableShape& shape(Table table) {
    // Both statements hold a vector to NULL or 1536 bytes, which is 384 floats of four bytes, so
    // the number has to agree with kVectorBytes or inserts fail. IF NOT EXISTS leaves a table
    // already on file as it is, so an edit here does not reach it.
    static const TableShape pdf{
        "pdf_embeddings_v2",
        "CREATE TABLE IF NOT EXISTS pdf_embeddings_v2 (id TEXT NOT NULL, pdf_path TEXT NOT NULL, pdf_name TEXT NOT "
        "NULL, chunk_text TEXT NOT NULL, chunk_index INTEGER NOT NULL, page_number INTEGER, embedding_model TEXT NOT "
        "NULL, vector BLOB CHECK (vector IS NULL OR length(vector) = 1536))",
        {"pdf_path", "pdf_name"}};
    static const TableShape chat{
        "chat_memory",
        "CREATE TABLE IF NOT EXISTS chat_memory (id TEXT NOT NULL, chat_id TEXT NOT NULL, app TEXT NOT NULL, role TEXT "
        "NOT NULL, text TEXT NOT NULL, title TEXT, created_at INTEGER NOT NULL, vector BLOB CHECK (vector IS NULL OR "
        "length(vector) = 1536))",
        {"id", "chat_id", "app"}};
    return table == Table::pdf_embeddings ? pdf : chat;
}

int table_slot(Table table) { return table == Table::pdf_embeddings ? 0 : 1; }

// ---- the in-memory copy ------------------------------------------------------------------------

struct TextColumn {
    std::vector<std::uint32_t> codes;  // per row
    std::unordered_map<std::string, std::uint32_t> dictionary;

    // Codes run from 0 without gaps: the size is read before the insertion, and a known value
    // keeps its code. The values a.pdf, b.pdf, a.pdf give 0, 1, 0. Compiled::members is indexed by
    // code and relies on this.
    std::uint32_t code_of(const std::string& value) {
        auto [it, added] = dictionary.try_emplace(value, static_cast<std::uint32_t>(dictionary.size()));
        return it->second;
    }
    std::optional<std::uint32_t> find(const std::string& value) const {
        const auto it = dictionary.find(value);
        if (it == dictionary.end()) return std::nullopt;
        return it->second;
    }
};

// Parallel arrays: place r of rowids, has_vector and each column's codes, and the kDimension
// floats from r * kDimension, describe the same row. Rows stand in ascending rowid order, which
// nearest uses to break ties.
struct TableCopy {
    std::int64_t generation = -1;  // -1: never loaded
    std::vector<std::int64_t> rowids;
    std::vector<float> vectors;  // kDimension per row; zeros where the row has none
    std::vector<std::uint8_t> has_vector;
    std::vector<TextColumn> columns;  // in the table's filter_columns order

    std::size_t size() const { return rowids.size(); }

    void clear(std::size_t column_count) {
        rowids.clear();
        vectors.clear();
        has_vector.clear();
        columns.assign(column_count, TextColumn{});
    }

    // Expects one text per column, in filter_columns order, and a vector of exactly kDimension
    // floats, since the copy below takes kVectorBytes without a check of its own.
    void append(std::int64_t rowid, const std::optional<Vector>& vector, const std::vector<const std::string*>& texts) {
        rowids.push_back(rowid);
        const std::size_t at = vectors.size();
        vectors.resize(at + kDimension, 0.0f);
        if (vector) std::memcpy(vectors.data() + at, vector->data(), kVectorBytes);
        has_vector.push_back(vector ? 1 : 0);
        for (std::size_t c = 0; c < columns.size(); ++c) columns[c].codes.push_back(columns[c].code_of(*texts[c]));
    }

    // Compacts in place: kept rows slide down over removed ones and stay in order. With rowids 1,
    // 2, 3, 4 and 2 gone, row 3 moves to place 1, row 4 to place 2, and the arrays are cut to
    // three rows. The dictionaries keep their values.
    void remove(const std::vector<std::int64_t>& gone) {
        if (gone.empty()) return;
        std::vector<std::int64_t> sorted = gone;
        std::sort(sorted.begin(), sorted.end());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rowids.size(); ++i) {
            if (std::binary_search(sorted.begin(), sorted.end(), rowids[i])) continue;
            if (kept != i) {
                rowids[kept] = rowids[i];
                std::memcpy(vectors.data() + kept * kDimension, vectors.data() + i * kDimension, kVectorBytes);
                has_vector[kept] = has_vector[i];
                for (auto& column : columns) column.codes[kept] = column.codes[i];
            }
            ++kept;
        }
        rowids.resize(kept);
        vectors.resize(kept * kDimension);
        has_vector.resize(kept);
        for (auto& column : columns) column.codes.resize(kept);
    }
};

// Both tables share the mutex, so a chat write also waits for a PDF search on the same file. Each
// table's generation tells which state of the file it mirrors.
struct StoreCopy {
    std::mutex mutex;  // held for every search and write of this store file in the process
    TableCopy tables[2];
};

// Equal paths get the same object, so the caller passes a canonical path; two spellings of one
// file would otherwise have two copies and two mutexes. The registry keeps its own reference, so a
// loaded copy outlives the last Store and serves the next one.
std::shared_ptr<StoreCopy> copy_for(const fs::path& file) {
    static std::mutex registry_mutex;
    static std::map<fs::path, std::shared_ptr<StoreCopy>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[file];
    if (!slot) slot = std::make_shared<StoreCopy>();
    return slot;
}

// ---- filters -----------------------------------------------------------------------------------

core::Result<void> check_columns(const Filter& filter, const TableShape& table) {
    // Has to pass before the filter is used: append_sql puts the column name into the SQL text and
    // reads values.front(), and compile indexes the copy by the column's position. one_of may come
    // with no values and then keeps no row.
    switch (filter.kind) {
    case Filter::Kind::always:
        return {};
    case Filter::Kind::all_of:
        for (const auto& part : filter.parts)
            if (auto checked = check_columns(part, table); !checked) return checked;
        return {};
    default:
        if (std::find(table.filter_columns.begin(), table.filter_columns.end(), filter.column) ==
            table.filter_columns.end())
            return core::fail("No filterable column " + filter.column + " in " + std::string(table.name));
        if ((filter.kind == Filter::Kind::equal || filter.kind == Filter::Kind::not_equal) && filter.values.size() != 1)
            return core::fail("A comparison takes one value");
        return {};
    }
}

// Writes the filter as a WHERE expression and adds its values in the order of the question marks.
// equal on pdf_path gives "pdf_path" = ? and one bound value, so values do not become SQL text.
void append_sql(const Filter& filter, std::string& sql, std::vector<db::Value>& values) {
    switch (filter.kind) {
    case Filter::Kind::always:
        sql += "1";
        return;
    case Filter::Kind::equal:
    case Filter::Kind::not_equal:
        sql += "\"" + filter.column + "\" " + (filter.kind == Filter::Kind::equal ? "= ?" : "!= ?");
        values.emplace_back(filter.values.front());
        return;
    case Filter::Kind::one_of:
        if (filter.values.empty()) {
            sql += "0";
            return;
        }
        sql += "\"" + filter.column + "\" IN (";
        for (std::size_t i = 0; i < filter.values.size(); ++i) {
            sql += i == 0 ? "?" : ",?";
            values.emplace_back(filter.values[i]);
        }
        sql += ")";
        return;
    case Filter::Kind::all_of:
        if (filter.parts.empty()) {
            // No conditions means that each row is kept; as the filter of a delete this empties
            // the table.
            sql += "1";
            return;
        }
        for (std::size_t i = 0; i < filter.parts.size(); ++i) {
            if (i > 0) sql += " AND ";
            sql += "(";
            append_sql(filter.parts[i], sql, values);
            sql += ")";
        }
        return;
    }
}

// A filter resolved against the copy's dictionaries: row tests are integer compares.
struct Compiled {
    Filter::Kind kind = Filter::Kind::always;
    std::size_t column = 0;
    std::uint32_t code = std::numeric_limits<std::uint32_t>::max();  // max: a value no row holds
    std::vector<std::uint8_t> members;                               // one_of, by code
    std::vector<Compiled> parts;

    // Codes mean something only in the copy the filter was compiled against, so a Compiled must
    // not be kept across a reload.
    bool keeps(const TableCopy& copy, std::size_t row) const {
        switch (kind) {
        case Filter::Kind::always:
            return true;
        case Filter::Kind::equal:
            return copy.columns[column].codes[row] == code;
        case Filter::Kind::not_equal:
            return copy.columns[column].codes[row] != code;
        case Filter::Kind::one_of:
            return members[copy.columns[column].codes[row]] != 0;
        case Filter::Kind::all_of:
            for (const auto& part : parts)
                if (!part.keeps(copy, row)) return false;
            return true;
        }
        return false;
    }
};

// Needs a filter that check_columns has accepted and a copy that refresh has brought up to date,
// or values new on file would seem unknown.
Compiled compile(const Filter& filter, const TableShape& table, const TableCopy& copy) {
    Compiled out;
    out.kind = filter.kind;
    if (filter.kind == Filter::Kind::all_of) {
        for (const auto& part : filter.parts) out.parts.push_back(compile(part, table, copy));
        return out;
    }
    if (filter.kind == Filter::Kind::always) return out;
    out.column = static_cast<std::size_t>(
        std::find(table.filter_columns.begin(), table.filter_columns.end(), filter.column) -
        table.filter_columns.begin());
    const TextColumn& column = copy.columns[out.column];
    if (filter.kind == Filter::Kind::one_of) {
        // Listed values that the dictionary lacks are passed over, as no row holds them. With
        // codes a = 0, b = 1, c = 2 and the list c, x the members become 0, 0, 1.
        out.members.assign(column.dictionary.size(), 0);
        for (const auto& value : filter.values)
            if (auto code = column.find(value)) out.members[*code] = 1;
    } else if (auto code = column.find(filter.values.front())) {
        // Without a match the code stays at its maximum, so equal keeps nothing and not_equal
        // keeps each row, as the SQL form does on these NOT NULL columns.
        out.code = *code;
    }
    return out;
}

// ---- rows on file ------------------------------------------------------------------------------

db::Blob vector_blob(const Vector& vector) {
    // Raw floats in the machine's own byte order; blob_vector reads them back the same way.
    db::Blob blob(kVectorBytes);
    std::memcpy(blob.data(), vector.data(), kVectorBytes);
    return blob;
}

// A blob of another size counts as no vector: the row stays in the copy but ranks behind those
// with a distance.
std::optional<Vector> blob_vector(const db::Blob& blob) {
    if (blob.size() != kVectorBytes) return std::nullopt;
    Vector vector(kDimension);
    std::memcpy(vector.data(), blob.data(), kVectorBytes);
    return vector;
}

db::Value optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace

// ---- Filter ------------------------------------------------------------------------------------

Filter Filter::always() { return Filter{}; }
Filter Filter::equal(std::string column, std::string value) {
    return Filter{Kind::equal, std::move(column), {std::move(value)}, {}};
}
Filter Filter::not_equal(std::string column, std::string value) {
    return Filter{Kind::not_equal, std::move(column), {std::move(value)}, {}};
}
Filter Filter::one_of(std::string column, std::vector<std::string> values) {
    return Filter{Kind::one_of, std::move(column), std::move(values), {}};
}
Filter Filter::all_of(std::vector<Filter> parts) { return Filter{Kind::all_of, {}, {}, std::move(parts)}; }

// Doubles each single quote, the SQL way to put one inside a literal: it's becomes it''s. The
// caller adds the enclosing quotes.
std::string quote_filter_literal(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string filter_text(const Filter& filter) {
    switch (filter.kind) {
    case Filter::Kind::always:
        return "true";
    case Filter::Kind::equal:
        return filter.column + " = '" + quote_filter_literal(filter.values.front()) + "'";
    case Filter::Kind::not_equal:
        return filter.column + " != '" + quote_filter_literal(filter.values.front()) + "'";
    case Filter::Kind::one_of: {
        std::string out = filter.column + " IN (";
        for (std::size_t i = 0; i < filter.values.size(); ++i) {
            if (i > 0) out += ",";
            out += "'" + quote_filter_literal(filter.values[i]) + "'";
        }
        return out + ")";
    }
    case Filter::Kind::all_of: {
        std::string out;
        for (std::size_t i = 0; i < filter.parts.size(); ++i) {
            // Nested all_of parts need no parentheses, because AND is the only connective and
            // grouping does not change its result.
            if (i > 0) out += " AND ";
            out += filter_text(filter.parts[i]);
        }
        return out.empty() ? "true" : out;
    }
    }
    return "true";
}

// ---- Store -------------------------------------------------------------------------------------

struct Store::Impl {
    fs::path file;
    db::Connection conn;
    std::shared_ptr<StoreCopy> copy;

    // Has to run before generation and bump, which use this table; connect_vector_store does it
    // for each new Store.
    core::Result<void> ensure_state() {
        return conn.execute_batch(
            "CREATE TABLE IF NOT EXISTS vecbase_state (name TEXT PRIMARY KEY, generation INTEGER NOT NULL);");
    }

    core::Result<std::int64_t> generation(Table table) {
        auto stmt = conn.prepare_cached("SELECT generation FROM vecbase_state WHERE name = ?1");
        if (!stmt) return core::fail(stmt.error());
        if (auto bound = stmt->bind_text(1, shape(table).name); !bound) return core::fail(bound.error());
        auto row = stmt->step();
        if (!row) return core::fail(row.error());
        // No row means that replace has not yet written this table. The 0 differs from the copy's
        // initial -1, so the first search still loads it.
        return *row ? stmt->column_int64(0) : 0;
    }

    // Runs in the transaction that changes the rows, so other connections see the new number and
    // the new rows together or neither.
    core::Result<void> bump(Table table, std::int64_t next) {
        auto done = conn.execute(
            "INSERT INTO vecbase_state (name, generation) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET "
            "generation = excluded.generation",
            {std::string(shape(table).name), next});
        if (!done) return core::fail(done.error());
        return {};
    }

    // Loads the table's copy again when another writer changed it. Called inside a transaction.
    core::Result<void> refresh(Table table) {
        auto current = generation(table);
        if (!current) return core::fail(current.error());
        TableCopy& copy_of = copy->tables[table_slot(table)];
        if (copy_of.generation == *current) return {};
        const TableShape& t = shape(table);
        // Column 0 is the rowid, 1 the vector, and the filter columns start at 2, hence the c + 2
        // in the loop below.
        std::string sql = "SELECT rowid, vector";
        for (auto column : t.filter_columns) sql += ", \"" + std::string(column) + "\"";
        sql += " FROM " + std::string(t.name) + " ORDER BY rowid";
        auto stmt = conn.prepare(sql);
        if (!stmt) return core::fail(stmt.error());
        // Filled aside and moved in only when complete, so a failed read leaves the old copy with
        // its old number.
        TableCopy fresh;
        fresh.clear(t.filter_columns.size());
        std::vector<std::string> texts(t.filter_columns.size());
        std::vector<const std::string*> pointers;
        for (const auto& text : texts) pointers.push_back(&text);
        for (;;) {
            auto row = stmt->step();
            if (!row) return core::fail(row.error());
            if (!*row) break;
            std::optional<Vector> vector;
            if (!stmt->is_null(1)) vector = blob_vector(stmt->column_blob(1));
            for (std::size_t c = 0; c < texts.size(); ++c) texts[c] = stmt->column_text(static_cast<int>(c + 2));
            fresh.append(stmt->column_int64(0), vector, pointers);
        }
        fresh.generation = *current;
        copy_of = std::move(fresh);
        return {};
    }

    // The rowids of the `k` nearest rows the filter keeps, nearest first.
    std::vector<std::int64_t> nearest(Table table, const Vector& query, std::uint64_t k, const std::optional<Filter>& filter) {
        // Measures each row the filter keeps and holds the best in a bounded heap. Expects the
        // copy's mutex held, a copy fresh from refresh and a query of kDimension floats. The
        // matching distances are left in last_distances.
        const TableCopy& copy_of = copy->tables[table_slot(table)];
        std::optional<Compiled> compiled;
        if (filter) compiled = compile(*filter, shape(table), copy_of);
        struct Candidate {
            float distance;
            std::uint32_t row;
        };
        // Nearer first; NaN after every number; equal distances (and NaN) in store order.
        const auto before = [](const Candidate& a, const Candidate& b) {
            const bool a_nan = std::isnan(a.distance), b_nan = std::isnan(b.distance);
            // Comparisons with NaN are false, which would break the strict order the heap
            // functions require, so NaN is settled before the numbers are compared.
            if (a_nan != b_nan) return b_nan;
            if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
            return a.row < b.row;
        };
        const std::size_t rows = copy_of.size();
        // Capped by the row count, so a huge k does not reserve a huge heap.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(k, rows));
        std::vector<Candidate> heap;  // a max-heap of the best `want` so far
        heap.reserve(want);
        const float* q = query.data();
        // The test of want keeps heap.front() below off an empty heap when k is 0.
        for (std::size_t row = 0; row < rows && want > 0; ++row) {
            if (compiled && !compiled->keeps(copy_of, row)) continue;
            // A row without a vector stays a candidate, so it can fill places left over when fewer
            // rows have vectors than were asked for.
            float distance = std::numeric_limits<float>::quiet_NaN();
            if (copy_of.has_vector[row]) {
                const float* v = copy_of.vectors.data() + row * kDimension;
                float sum = 0.0f;
                for (std::size_t i = 0; i < kDimension; ++i) {
                    const float d = v[i] - q[i];
                    sum += d * d;
                }
                // The squared Euclidean distance; leaving out the root does not change the order,
                // but the score is computed from this squared value.
                distance = sum;
            }
            const Candidate candidate{distance, static_cast<std::uint32_t>(row)};
            if (heap.size() < want) {
                heap.push_back(candidate);
                std::push_heap(heap.begin(), heap.end(), before);
            } else if (before(candidate, heap.front())) {
                // The front is the worst row kept so far. With want 2 and distances 5, 3, 4 the
                // heap holds 5 and 3 until 4 pushes 5 out, and the sorted result is 3, 4.
                std::pop_heap(heap.begin(), heap.end(), before);
                heap.back() = candidate;
                std::push_heap(heap.begin(), heap.end(), before);
            }
        }
        std::sort_heap(heap.begin(), heap.end(), before);
        std::vector<std::int64_t> out;
        out.reserve(heap.size());
        for (const auto& c : heap) out.push_back(copy_of.rowids[c.row]);
        last_distances.clear();
        for (const auto& c : heap) last_distances.push_back(c.distance);
        return out;
    }
    // Overwritten by each call of nearest; entry i belongs to rowid i of the result just returned,
    // so it has to be read under the same lock.
    std::vector<float> last_distances;

    // The one path for writes: deletes what replaced selects, inserts the rows in groups, raises
    // the generation, commits and then brings the copy along. Without a filter nothing is deleted.
    // The result is the row count of each INSERT. An error returns with the copy untouched, and
    // the text in front of it tells which phase failed.
    template <class Row, class Bind>
    core::Result<std::vector<std::size_t>> replace(Table table, const std::optional<Filter>& replaced,
                                                   const std::vector<Row>& rows, std::size_t group_size,
                                                   const WriteTexts& texts, std::string_view columns, int column_count,
                                                   Bind bind_row) {
        const TableShape& t = shape(table);
        if (replaced) {
            if (auto checked = check_columns(*replaced, t); !checked) return core::fail(texts.remove + checked.error());
        }
        // Done for the whole input before the transaction starts, so a wrong size is reported
        // under the build text and not as a failed CHECK midway.
        for (const auto& row : rows)
            if (row.vector && row.vector->size() != kDimension)
                return core::fail(texts.build + "vector has " + std::to_string(row.vector->size()) +
                                  " values, the table takes " + std::to_string(kDimension));
        // With a group size of 0 the insert loop would not advance.
        if (group_size == 0) group_size = 1;
        // Held until the copy is patched, so no search in this process reads it half changed.
        // search_table also takes the mutex first and the transaction second.
        std::lock_guard lock(copy->mutex);
        // Takes SQLite's write lock at once, so no other writer can change the generation between
        // its reading here and the bump.
        auto tx = db::Transaction::begin_immediate(conn);
        if (!tx) return core::fail((replaced ? texts.remove : texts.insert) + tx.error());
        auto before = generation(table);
        if (!before) return core::fail((replaced ? texts.remove : texts.insert) + before.error());
        // The copy needs to know which rows go, so their rowids are collected with the same
        // condition and values before the DELETE runs.
        std::vector<std::int64_t> gone;
        if (replaced) {
            std::string where;
            std::vector<db::Value> values;
            append_sql(*replaced, where, values);
            auto select = conn.prepare("SELECT rowid FROM " + std::string(t.name) + " WHERE " + where);
            if (!select) return core::fail(texts.remove + select.error());
            if (auto bound = select->bind_all(values); !bound) return core::fail(texts.remove + bound.error());
            for (;;) {
                auto row = select->step();
                if (!row) return core::fail(texts.remove + row.error());
                if (!*row) break;
                gone.push_back(select->column_int64(0));
            }
            auto removed = conn.execute("DELETE FROM " + std::string(t.name) + " WHERE " + where, values);
            if (!removed) return core::fail(texts.remove + removed.error());
        }
        // Has to follow the delete. SQLite normally gives a new row the highest rowid plus one, so
        // the rows added below are those above this number; an empty table gives 0 and a first
        // rowid of 1.
        auto max_before = conn.prepare("SELECT coalesce(max(rowid), 0) FROM " + std::string(t.name));
        if (!max_before) return core::fail(texts.insert + max_before.error());
        if (auto row = max_before->step(); !row) return core::fail(texts.insert + row.error());
        const std::int64_t last_rowid = max_before->column_int64(0);
        std::vector<std::size_t> groups;
        // With 200 rows and a group size of 96 the statements take 96, 96 and 8 rows, and groups
        // returns these numbers. They share the transaction, so a failure in the third also undoes
        // the first two and the delete.
        for (std::size_t start = 0; start < rows.size(); start += group_size) {
            const std::size_t end = std::min(rows.size(), start + group_size);
            std::string sql = "INSERT INTO " + std::string(t.name) + " (" + std::string(columns) + ") VALUES ";
            std::string one = "(";
            for (int c = 0; c < column_count; ++c) one += c == 0 ? "?" : ",?";
            one += ")";
            for (std::size_t i = start; i < end; ++i) sql += (i == start ? "" : ",") + one;
            std::vector<db::Value> values;
            values.reserve((end - start) * static_cast<std::size_t>(column_count));
            for (std::size_t i = start; i < end; ++i) bind_row(rows[i], values);
            auto written = conn.execute(sql, values);
            if (!written) return core::fail(texts.insert + written.error());
            groups.push_back(end - start);
        }
        std::vector<std::int64_t> added;
        if (!rows.empty()) {
            // Rowids rise in insertion order, so added[i] is the rowid of rows[i].
            auto select = conn.prepare("SELECT rowid FROM " + std::string(t.name) + " WHERE rowid > ?1 ORDER BY rowid");
            if (!select) return core::fail(texts.insert + select.error());
            if (auto bound = select->bind_int64(1, last_rowid); !bound) return core::fail(texts.insert + bound.error());
            for (;;) {
                auto row = select->step();
                if (!row) return core::fail(texts.insert + row.error());
                if (!*row) break;
                added.push_back(select->column_int64(0));
            }
        }
        if (auto bumped = bump(table, *before + 1); !bumped) return core::fail(texts.insert + bumped.error());
        if (auto committed = tx->commit(); !committed) return core::fail(texts.insert + committed.error());
        // Touched only after the commit, so a failed write cannot leave rows in the copy that the
        // file lacks.
        TableCopy& copy_of = copy->tables[table_slot(table)];
        // Patching is right only if the copy mirrored the state just before this write. If it was
        // never loaded, or another process has written since, patching would hide the difference.
        if (copy_of.generation == *before && added.size() == rows.size()) {
            // Removal goes first because rowids are reused: with rows 1 to 5, deleting 4 and 5 and
            // adding one gives the new row rowid 4, and a later removal would take it out of the
            // copy again.
            copy_of.remove(gone);
            for (std::size_t i = 0; i < rows.size(); ++i) copy_of.append(added[i], rows[i].vector, filter_texts(rows[i]));
            copy_of.generation = *before + 1;
        } else {
            copy_of.generation = -1;  // loaded again by the next search
        }
        return groups;
    }

    static std::vector<const std::string*> filter_texts(const PdfChunkRow& row) { return {&row.pdf_path, &row.pdf_name}; }
    static std::vector<const std::string*> filter_texts(const ChatMemoryRow& row) {
        return {&row.id, &row.chat_id, &row.app};
    }
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted in this file because unique_ptr can destroy an Impl only where that type is complete.
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

const fs::path& Store::file() const { return impl_->file; }

core::Result<Store> connect_vector_store(const fs::path& data_dir) {
    const fs::path folder = data_dir / "db" / "vecbase";
    if (auto made = core::create_private_directories(folder); !made)
        return core::fail("Failed to create Vecbase directory: " + made.error());
    auto conn = db::Connection::open(folder / "vecbase.sqlite");
    if (!conn) return core::fail("Failed to connect Vecbase: " + conn.error());
    // Set before the journal mode is changed, as that step can itself meet another connection's
    // lock.
    if (auto busy = conn->set_busy_timeout(kBusyTimeoutMs); !busy) return core::fail("Failed to connect Vecbase: " + busy.error());
    if (auto wal = conn->execute_batch("PRAGMA journal_mode=WAL;"); !wal)
        return core::fail("Failed to connect Vecbase: " + wal.error());
    auto impl = std::make_unique<Store::Impl>(Store::Impl{folder / "vecbase.sqlite", std::move(*conn), nullptr, {}});
    // Done after opening, when the file exists and links in its path can be resolved, so different
    // spellings lead to the same copy.
    impl->copy = copy_for(fs::weakly_canonical(impl->file));
    if (auto state = impl->ensure_state(); !state) return core::fail("Failed to connect Vecbase: " + state.error());
    return Store(std::move(impl));
}

core::Result<void> Store::open_table(Table table) {
    return impl_->conn.execute_batch(std::string(shape(table).create_sql) + ";");
}

// A replace with nothing to insert, so the binder does not run and ChatMemoryRow merely fills the
// template; it works for either table. The generation rises even if no row matched.
core::Result<void> Store::delete_rows(Table table, const Filter& filter) {
    auto result = impl_->replace<ChatMemoryRow>(table, filter, {}, 1, WriteTexts{}, "", 0,
                                                [](const ChatMemoryRow&, std::vector<db::Value>&) {});
    if (!result) return core::fail(result.error());
    return {};
}

core::Result<void> Store::replace_pdf_rows(const std::optional<Filter>& replaced, const std::vector<PdfChunkRow>& rows,
                                           std::size_t group_size, const WriteTexts& texts) {
    auto groups = replace_pdf_rows_in_groups(replaced, rows, group_size, texts);
    if (!groups) return core::fail(groups.error());
    return {};
}

core::Result<std::vector<std::size_t>> Store::replace_pdf_rows_in_groups(const std::optional<Filter>& replaced,
                                                                         const std::vector<PdfChunkRow>& rows,
                                                                         std::size_t group_size, const WriteTexts& texts) {
    // The column list, the count of 8 and the order of the emplace_back calls have to change
    // together, as values are matched by position alone.
    return impl_->replace(Table::pdf_embeddings, replaced, rows, group_size, texts,
                          "id, pdf_path, pdf_name, chunk_text, chunk_index, page_number, embedding_model, vector", 8,
                          [](const PdfChunkRow& row, std::vector<db::Value>& values) {
                              values.emplace_back(row.id);
                              values.emplace_back(row.pdf_path);
                              values.emplace_back(row.pdf_name);
                              values.emplace_back(row.chunk_text);
                              values.emplace_back(std::int64_t{row.chunk_index});
                              if (row.page_number) values.emplace_back(std::int64_t{*row.page_number});
                              else values.emplace_back(nullptr);
                              values.emplace_back(row.embedding_model);
                              if (row.vector) values.emplace_back(vector_blob(*row.vector));
                              else values.emplace_back(nullptr);
                          });
}

core::Result<void> Store::replace_chat_rows(const std::optional<Filter>& replaced, const std::vector<ChatMemoryRow>& rows,
                                            const WriteTexts& texts) {
    // A group size one above the row count puts the rows into a single INSERT, and it is still 1
    // when there are none.
    auto groups = impl_->replace(Table::chat_memory, replaced, rows, rows.size() + 1, texts,
                                 "id, chat_id, app, role, text, title, created_at, vector", 8,
                                 [](const ChatMemoryRow& row, std::vector<db::Value>& values) {
                                     values.emplace_back(row.id);
                                     values.emplace_back(row.chat_id);
                                     values.emplace_back(row.app);
                                     values.emplace_back(row.role);
                                     values.emplace_back(row.text);
                                     values.emplace_back(optional_text(row.title));
                                     values.emplace_back(row.created_at);
                                     if (row.vector) values.emplace_back(vector_blob(*row.vector));
                                     else values.emplace_back(nullptr);
                                 });
    if (!groups) return core::fail(groups.error());
    return {};
}

namespace {

// Ranks in memory, then reads the hit rows from the file in rank order. The stage in a failure
// separates a bad request, a failed load and a failed read. Fewer hits than limit come back when
// the filter keeps fewer rows.
template <class Hit, class Read>
SearchResult<std::vector<Hit>> search_table(Store::Impl& impl, Table table, const Vector& query, std::uint64_t limit,
                                            const std::optional<Filter>& filter, std::string_view select, Read read) {
    using Stage = SearchFailure::Stage;
    // nearest reads kDimension floats from the query without checking, so another size has to stop
    // here.
    if (query.size() != kDimension)
        return std::unexpected(SearchFailure{Stage::query, "query vector has " + std::to_string(query.size()) +
                                                               " values, the vector column has " +
                                                               std::to_string(kDimension)});
    if (filter) {
        if (auto checked = check_columns(*filter, shape(table)); !checked)
            return std::unexpected(SearchFailure{Stage::query, checked.error()});
    }
    std::lock_guard lock(impl.copy->mutex);
    // One read transaction spans the generation check, a possible reload and the row reads. They
    // see the same snapshot, so a write by another process cannot make the rowids in the copy
    // stale halfway.
    auto tx = db::Transaction::begin_deferred(impl.conn);
    if (!tx) return std::unexpected(SearchFailure{Stage::search, tx.error()});
    if (auto fresh = impl.refresh(table); !fresh) return std::unexpected(SearchFailure{Stage::search, fresh.error()});
    const std::vector<std::int64_t> rowids = impl.nearest(table, query, limit, filter);
    std::vector<Hit> hits;
    hits.reserve(rowids.size());
    auto stmt = impl.conn.prepare_cached(std::string(select) + " FROM " + std::string(shape(table).name) + " WHERE rowid = ?1");
    if (!stmt) return std::unexpected(SearchFailure{Stage::collect, stmt.error()});
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        stmt->reset();
        if (auto bound = stmt->bind_int64(1, rowids[i]); !bound)
            return std::unexpected(SearchFailure{Stage::collect, bound.error()});
        auto row = stmt->step();
        if (!row) return std::unexpected(SearchFailure{Stage::collect, row.error()});
        if (!*row) return std::unexpected(SearchFailure{Stage::collect, "a row went missing while it was read"});
        Hit hit = read(*stmt);
        // Equal vectors score 1. For unit vectors the squared distance is 2 - 2 cos, so a right
        // angle gives 2 and a score of -1. A row without a vector scores NaN, which callers have
        // to expect.
        const float score = 1.0f - impl.last_distances[i];
        // Settled at compile time: a hit type with a score member gets the value there, one
        // without it in similarity.
        if constexpr (requires { hit.score; }) hit.score = score;
        else hit.similarity = score;
        hits.push_back(std::move(hit));
    }
    stmt->reset();
    if (auto done = tx->commit(); !done) return std::unexpected(SearchFailure{Stage::collect, done.error()});
    return hits;
}

}  // namespace

SearchResult<std::vector<PdfChunkHit>> Store::search_pdf(const Vector& query, std::uint64_t limit,
                                                         const std::optional<Filter>& filter) {
    return search_table<PdfChunkHit>(*impl_, Table::pdf_embeddings, query, limit, filter,
                                     "SELECT id, pdf_path, pdf_name, chunk_text, chunk_index, page_number",
                                     [](db::Statement& s) {
                                         PdfChunkHit hit;
                                         hit.id = s.column_text(0);
                                         hit.pdf_path = s.column_text(1);
                                         hit.pdf_name = s.column_text(2);
                                         hit.chunk_text = s.column_text(3);
                                         hit.chunk_index = s.column_int32(4);
                                         // A NULL page leaves page_number as the hit was built, so
                                         // it is not confused with a real page.
                                         if (!s.is_null(5)) hit.page_number = s.column_int32(5);
                                         return hit;
                                     });
}

SearchResult<std::vector<ChatMemoryHit>> Store::search_chat(const Vector& query, std::uint64_t limit,
                                                            const std::optional<Filter>& filter) {
    // The reader's positions follow this SELECT, where created_at comes before title, unlike the
    // column order used for inserts.
    return search_table<ChatMemoryHit>(*impl_, Table::chat_memory, query, limit, filter,
                                       "SELECT id, chat_id, app, role, text, created_at, title",
                                       [](db::Statement& s) {
                                           ChatMemoryHit hit;
                                           hit.id = s.column_text(0);
                                           hit.chat_id = s.column_text(1);
                                           hit.app = s.column_text(2);
                                           hit.role = s.column_text(3);
                                           hit.text = s.column_text(4);
                                           hit.created_at = s.column_int64(5);
                                           if (!s.is_null(6)) hit.title = s.column_text(6);
                                           return hit;
                                       });
}

}  // namespace handlers::vecbase
