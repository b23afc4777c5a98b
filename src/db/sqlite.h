// The thin RAII layer over the sqlite3 C API: a connection (with a cache of prepared statements
// for reuse), a prepared statement with typed binds and column reads, and a transaction that rolls
// back unless committed. Failures come back as SQLite's own message, unchanged; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using core::Result;

using Blob = std::vector<std::uint8_t>;

// A value bound to a placeholder: NULL, an integer, a real, a text or a blob.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// The storage class of a column value in a result row.
enum class ColumnType { Integer, Real, Text, Binary, Null };

class Statement;
struct StatementCache;

// The failure of a prepare whose text holds more than one statement.
inline constexpr std::string_view kMultipleStatements = "Multiple statements provided";

class Connection {
public:
    // Opens (and, unless read_only, creates) the file. `path` ":memory:" opens a private in-memory store.
    static Result<Connection> open(const std::filesystem::path& path, bool read_only = false);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of `sql` in turn, discarding result rows (pragmas, migration scripts).
    Result<void> execute_batch(std::string_view sql);
    // Prepares exactly one statement: a text with anything but white space, comments or ";" after
    // the first fails with kMultipleStatements rather than dropping the rest unseen.
    Result<Statement> prepare(std::string_view sql);
    // As prepare, reusing the prepared form this connection keeps for the same text. When the
    // statement is dropped it goes back there, reset and with its bindings cleared; the cache
    // keeps one statement per text and at most kCachedStatements texts, and finalizes any other.
    // Two uses of one text at once get two statements. For texts built from a fixed shape only: a
    // text that varies with its values would fill the cache with one-off statements.
    Result<Statement> prepare_cached(std::string_view sql);
    // The statements kept prepared for reuse, idle.
    std::size_t cached_statement_count() const;
    // Prepares, binds the values in placeholder order, runs to the end; answers the rows changed.
    Result<std::int64_t> execute(std::string_view sql, const std::vector<Value>& values = {});

    // How long a statement waits on another connection's lock before failing with "database is locked".
    Result<void> set_busy_timeout(int milliseconds);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    // SQLite's message for the most recent failure on this connection.
    std::string last_error() const;
    // The file this connection was opened on, as given.
    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // The column names of `table` in table order, cached per table until the schema changes
    // (schema_version). A table that does not exist fails with "no such table: <table>".
    Result<std::vector<std::string>> table_columns(std::string_view table);

private:
    Connection(sqlite3* db, std::string path);
    void close();

    struct CachedColumns {
        std::int64_t schema_version = -1;
        std::vector<std::string> names;
    };

    sqlite3* db_ = nullptr;
    std::string path_;
    std::map<std::string, CachedColumns, std::less<>> column_cache_;
    // Shared with the statements it handed out, which find it gone once the connection closes.
    std::shared_ptr<StatementCache> statement_cache_;
};

// How many prepared statements a connection keeps for reuse.
inline constexpr std::size_t kCachedStatements = 64;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Placeholders count from 1.
    Result<void> bind_null(int index);
    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_text(int index, std::string_view value);
    Result<void> bind_blob(int index, const Blob& value);
    Result<void> bind(int index, const Value& value);
    // Binds values[0] to ?1, values[1] to ?2, ...
    Result<void> bind_all(const std::vector<Value>& values);

    // Advances to the next row: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end; answers the rows changed.
    Result<std::int64_t> run();
    // Makes the statement ready to run again (bindings stay).
    void reset();

    // Columns of the current row count from 0.
    int column_count() const;
    std::string column_name(int index) const;
    ColumnType column_type(int index) const;
    bool is_null(int index) const { return column_type(index) == ColumnType::Null; }
    // SQLite's conversions apply: a text read as an integer, an integer read as text, ...
    std::int64_t column_int64(int index) const;
    std::int32_t column_int32(int index) const;  // the low 32 bits of the stored integer
    double column_double(int index) const;
    std::string column_text(int index) const;
    Blob column_blob(int index) const;

    std::string sql() const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Result<void> check_bind(int rc);
    // Finalizes the statement, or hands it back to the cache it came from.
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    // Set for a statement of prepare_cached: where it goes back to, under which text.
    std::weak_ptr<StatementCache> home_;
    std::string cache_key_;
};

// BEGIN on construction; COMMIT only through commit(); anything else rolls back when it goes out
// of scope (early return, failed step).
class Transaction {
public:
    // BEGIN (deferred): takes no lock until the first statement needs one, so a sequence that reads
    // before it writes can fail half-way with "database is locked" (the busy time-out does not
    // help when another connection wrote in between). Only for sequences whose first statement
    // writes, or that only read.
    static Result<Transaction> begin_deferred(Connection& conn);
    // BEGIN IMMEDIATE: takes the write lock at once (waiting out the busy time-out), so a sequence
    // that reads and then writes cannot fail half-way with "database is locked" because another
    // connection committed in between. Every write sequence that reads first uses this.
    static Result<Transaction> begin_immediate(Connection& conn);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    // Rolls back now; later calls do nothing.
    void rollback();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_ = nullptr;
};

}  // namespace db
