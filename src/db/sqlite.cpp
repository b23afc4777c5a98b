// The RAII layer over the sqlite3 C API. Every failure carries sqlite3_errmsg (or the error given
// by sqlite3_exec) verbatim, so callers can pass SQLite's own words to the user.
#include "db/sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace db {
namespace {

std::string message_of(sqlite3* db, int rc) {
    if (db != nullptr) return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

// True when `tail` (what follows the first statement of a text) holds nothing to run: only white
// space, comments and empty statements. SQLite's own parser decides, so its comment and quoting
// rules apply exactly; nothing is run.
bool holds_no_statement(sqlite3* db, const char* tail, const char* end) {
    while (tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* rest = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &rest);
        if (next != nullptr) sqlite3_finalize(next);
        if (rc != SQLITE_OK || next != nullptr) return false;
        if (rest == nullptr || rest <= tail) break;
        tail = rest;
    }
    return true;
}

}  // namespace

// ---- Statement cache -----------------------------------------------------------------------------

// The idle prepared statements of one connection, by their text. A statement in use is not in the
// map: taking one removes it, so two uses of one text at once never share a statement.
struct StatementCache {
    std::map<std::string, sqlite3_stmt*, std::less<>> idle;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() {
        for (auto& [text, stmt] : idle) sqlite3_finalize(stmt);
    }

    sqlite3_stmt* take(std::string_view text) {
        const auto found = idle.find(text);
        if (found == idle.end()) return nullptr;
        sqlite3_stmt* stmt = found->second;
        idle.erase(found);
        return stmt;
    }

    // Keeps the statement for its text, reset and unbound, so it holds no lock and no old value.
    void give_back(std::string text, sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (idle.size() >= kCachedStatements || idle.contains(text)) {
            sqlite3_finalize(stmt);
            return;
        }
        idle.emplace(std::move(text), stmt);
    }
};

// ---- Connection ----------------------------------------------------------------------------------

Connection::Connection(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), statement_cache_(std::make_shared<StatementCache>()) {}

Result<Connection> Connection::open(const std::filesystem::path& path, bool read_only) {
    sqlite3* db = nullptr;
    const int flags = (read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                      SQLITE_OPEN_NOMUTEX;
    const std::string text = path.string();
    const int rc = sqlite3_open_v2(text.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = message_of(db, rc);
        sqlite3_close_v2(db);
        return core::fail(std::move(message));
    }
    sqlite3_extended_result_codes(db, 0);
    return Connection(db, text);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      column_cache_(std::move(other.column_cache_)),
      statement_cache_(std::move(other.statement_cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        column_cache_ = std::move(other.column_cache_);
        statement_cache_ = std::move(other.statement_cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    // The kept statements go first; statements still held elsewhere finalize themselves later.
    statement_cache_.reset();
    if (db_ != nullptr) {
        // _v2: statements a caller still holds keep the handle alive until they are finalised.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Result<void> Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error != nullptr ? std::string(error) : message_of(db_, rc);
        sqlite3_free(error);
        return core::fail(std::move(message));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    // SQLite takes the length as an int; a longer text would be read up to some later NUL instead.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return core::fail(sqlite3_errstr(SQLITE_TOOBIG));
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return core::fail(message_of(db_, rc));
    }
    if (stmt == nullptr) {
        // Only white space or comments: there is nothing to run.
        return core::fail("not an SQL statement");
    }
    if (!holds_no_statement(db_, tail, sql.data() + sql.size())) {
        sqlite3_finalize(stmt);
        return core::fail(std::string(kMultipleStatements));
    }
    return Statement(stmt, db_);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    if (!statement_cache_) return prepare(sql);
    if (sqlite3_stmt* kept = statement_cache_->take(sql)) {
        Statement stmt(kept, db_);
        stmt.home_ = statement_cache_;
        stmt.cache_key_ = std::string(sql);
        return stmt;
    }
    auto stmt = prepare(sql);
    if (!stmt) return stmt;
    stmt->home_ = statement_cache_;
    stmt->cache_key_ = std::string(sql);
    return stmt;
}

std::size_t Connection::cached_statement_count() const {
    return statement_cache_ ? statement_cache_->idle.size() : 0;
}

Result<std::int64_t> Connection::execute(std::string_view sql, const std::vector<Value>& values) {
    auto stmt = prepare(sql);
    if (!stmt) return core::fail(stmt.error());
    if (auto bound = stmt->bind_all(values); !bound) return core::fail(bound.error());
    return stmt->run();
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return core::fail(message_of(db_, rc));
    return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Result<std::vector<std::string>> Connection::table_columns(std::string_view table) {
    auto version_stmt = prepare("PRAGMA schema_version");
    if (!version_stmt) return core::fail(version_stmt.error());
    auto has_row = version_stmt->step();
    if (!has_row) return core::fail(has_row.error());
    const std::int64_t version = *has_row ? version_stmt->column_int64(0) : -1;

    if (auto found = column_cache_.find(table); found != column_cache_.end() && found->second.schema_version == version) {
        return found->second.names;
    }

    // table_info takes the name as a bound value (a table-valued function), never as SQL text.
    auto info = prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (!info) return core::fail(info.error());
    if (auto bound = info->bind_text(1, table); !bound) return core::fail(bound.error());
    std::vector<std::string> names;
    while (true) {
        auto row = info->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        names.push_back(info->column_text(0));
    }
    if (names.empty()) return core::fail("no such table: " + std::string(table));
    column_cache_[std::string(table)] = CachedColumns{version, names};
    return names;
}

// ---- Statement -----------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      home_(std::move(other.home_)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
        home_ = std::move(other.home_);
        cache_key_ = std::move(other.cache_key_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (stmt_ == nullptr) return;
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    if (auto cache = home_.lock()) {
        cache->give_back(std::move(cache_key_), stmt);
    } else {
        sqlite3_finalize(stmt);
    }
    home_.reset();
}

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return core::fail(message_of(db_, rc));
    return {};
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, const Blob& value) {
    return check_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, const Value& value) {
    struct Binder {
        Statement& stmt;
        int index;
        Result<void> operator()(std::nullptr_t) const { return stmt.bind_null(index); }
        Result<void> operator()(std::int64_t v) const { return stmt.bind_int64(index, v); }
        Result<void> operator()(double v) const { return stmt.bind_double(index, v); }
        Result<void> operator()(const std::string& v) const { return stmt.bind_text(index, v); }
        Result<void> operator()(const Blob& v) const { return stmt.bind_blob(index, v); }
    };
    return std::visit(Binder{*this, index}, value);
}

Result<void> Statement::bind_all(const std::vector<Value>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto bound = bind(static_cast<int>(i) + 1, values[i]); !bound) return bound;
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = message_of(db_, rc);
    sqlite3_reset(stmt_);
    return core::fail(std::move(message));
}

Result<std::int64_t> Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
    }
    return sqlite3_changes64(db_);
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name != nullptr ? name : "";
}

ColumnType Statement::column_type(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Real;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Binary;
        default: return ColumnType::Null;
    }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::int32_t Statement::column_int32(int index) const { return sqlite3_column_int(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Blob Statement::column_blob(int index) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr || size <= 0) return {};
    return Blob(data, data + size);
}

std::string Statement::sql() const {
    const char* text = sqlite3_sql(stmt_);
    return text != nullptr ? text : "";
}

// ---- Transaction ---------------------------------------------------------------------------------

Result<Transaction> Transaction::begin_deferred(Connection& conn) {
    if (auto begun = conn.execute_batch("BEGIN"); !begun) return core::fail(begun.error());
    return Transaction(conn);
}

Result<Transaction> Transaction::begin_immediate(Connection& conn) {
    if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return core::fail(begun.error());
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
    if (conn_ == nullptr) return core::fail("cannot commit - no transaction is active");
    auto committed = conn_->execute_batch("COMMIT");
    if (!committed) {
        rollback();
        return committed;
    }
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (conn_ == nullptr) return;
    // A failed statement may already have ended the transaction; ROLLBACK then has nothing to do.
    if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
    conn_ = nullptr;
}

}  // namespace db
