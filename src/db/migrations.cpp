// The migration runner and its bookkeeping table.
#include "db/migrations.h"

#include <algorithm>
#include <set>

namespace db {
namespace {

// Brings the schema of a store up to date and keeps the record of what was applied. A run first
// makes sure the bookkeeping table exists, reads the recorded versions, then sorts what is left of
// the list and applies it one migration at a time. The record lives only in the store, so each
// step asks the database again after taking the write lock instead of relying on what was read
// before it. A second path lists the recorded versions with plain reads and creates nothing.
// Failures travel up as results, and leaving a function before commit() abandons its transaction.
const std::string kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS " + std::string(kMigrationsTable) +
    " (version VARCHAR(50) PRIMARY KEY NOT NULL, run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)";

core::Result<bool> table_exists(Connection& conn, std::string_view table) {
    // The name is bound as a value here because it is compared with text in sqlite_master; step()
    // then answers whether a row was found.
    auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!stmt) return core::fail(stmt.error());
    if (auto bound = stmt->bind_text(1, table); !bound) return core::fail(bound.error());
    return stmt->step();
}

// Creates the bookkeeping table when missing; a store of an earlier install has its rows under
// the legacy name, which are copied over (keeping their run_on) before that table is dropped. A
// store that needs neither is only read, so opening it never waits for another writer.
core::Result<void> ensure_bookkeeping_table(Connection& conn) {
    auto current = table_exists(conn, kMigrationsTable);
    if (!current) return core::fail(current.error());
    auto earlier = table_exists(conn, kLegacyMigrationsTable);
    if (!earlier) return core::fail(earlier.error());
    // The usual case after the first run: the table is there and no legacy one is left, so no
    // write lock is taken.
    if (*current && !*earlier) return {};

    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail(transaction.error());
    if (auto created = conn.execute_batch(kCreateBookkeeping); !created) return created;
    // Asked again under the write lock, because another connection may have carried the rows over
    // and dropped the legacy table since the first check.
    auto legacy = table_exists(conn, kLegacyMigrationsTable);
    if (!legacy) return core::fail(legacy.error());
    if (*legacy) {
        // OR IGNORE keeps the row already present when both tables hold a version. Copying in
        // rowid order preserves the order of recording, which read_table relies on.
        const std::string carry = "INSERT OR IGNORE INTO " + std::string(kMigrationsTable) +
                                  " (version, run_on) SELECT version, run_on FROM " +
                                  std::string(kLegacyMigrationsTable) + " ORDER BY rowid";
        if (auto copied = conn.execute(carry); !copied) return core::fail(copied.error());
        if (auto dropped = conn.execute("DROP TABLE " + std::string(kLegacyMigrationsTable)); !dropped) {
            return core::fail(dropped.error());
        }
    }
    // Creation, copy and drop become visible together; a failure above returns before this, so the
    // legacy rows are not lost halfway.
    return transaction->commit();
}

core::Result<bool> is_recorded(Connection& conn, const std::string& version) {
    auto stmt = conn.prepare("SELECT 1 FROM " + std::string(kMigrationsTable) + " WHERE version = ?1");
    if (!stmt) return core::fail(stmt.error());
    if (auto bound = stmt->bind_text(1, version); !bound) return core::fail(bound.error());
    return stmt->step();
}

// One migration and the recording of its version, all or nothing. Answers false when another
// connection recorded the version after this run read the list (nothing is applied then).
core::Result<bool> apply(Connection& conn, const Migration& migration, const std::string& version) {
    // The write lock has to come before the check below: with the opposite order two connections
    // could both find the version missing and both run the migration.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail(transaction.error());
    auto recorded = is_recorded(conn, version);
    if (!recorded) return core::fail(recorded.error());
    if (*recorded) return false;
    if (auto ran = conn.execute_batch(migration.up); !ran) return core::fail(ran.error());
    // Only the version is given; run_on is filled by the column's CURRENT_TIMESTAMP default.
    const std::string record = "INSERT INTO " + std::string(kMigrationsTable) + " (version) VALUES (?1)";
    if (auto inserted = conn.execute(record, {Value(version)}); !inserted) return core::fail(inserted.error());
    if (auto committed = transaction->commit(); !committed) return core::fail(committed.error());
    return true;
}

core::Result<std::vector<AppliedMigration>> read_table(Connection& conn, std::string_view table) {
    // A table name cannot be a bound parameter, so it is joined into the text; callers pass only
    // the two table constants.
    auto stmt = conn.prepare("SELECT version, run_on FROM " + std::string(table) + " ORDER BY rowid");
    if (!stmt) return core::fail(stmt.error());
    std::vector<AppliedMigration> rows;
    while (true) {
        auto row = stmt->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        rows.push_back({stmt->column_text(0), stmt->column_text(1)});
    }
    return rows;
}

}  // namespace

std::string migration_version(std::string_view name) {
    // Without an underscore find() gives npos and substr() takes the whole name.
    // "2024-12-19-084234_initial" is cut to "2024-12-19-084234" and becomes "20241219084234" once
    // the hyphens are dropped.
    const std::string_view head = name.substr(0, name.find('_'));
    std::string version;
    for (const char c : head) {
        if (c != '-') version += c;
    }
    return version;
}

core::Result<std::vector<std::string>> applied_versions(Connection& conn) {
    if (auto ensured = ensure_bookkeeping_table(conn); !ensured) return core::fail(ensured.error());
    auto rows = read_table(conn, kMigrationsTable);
    if (!rows) return core::fail(rows.error());
    std::vector<std::string> versions;
    versions.reserve(rows->size());
    for (auto& row : *rows) versions.push_back(std::move(row.version));
    return versions;
}

core::Result<std::vector<AppliedMigration>> read_applied_migrations(Connection& conn) {
    std::vector<AppliedMigration> all;
    std::set<std::string> seen;
    for (const std::string_view table : {kMigrationsTable, kLegacyMigrationsTable}) {
        auto exists = table_exists(conn, table);
        if (!exists) return core::fail(exists.error());
        if (!*exists) continue;
        auto rows = read_table(conn, table);
        if (!rows) return core::fail(rows.error());
        for (auto& row : *rows) {
            // insert() copies the version before the row is moved. The current table is read
            // first, so its row wins over a legacy one with the same version.
            if (seen.insert(row.version).second) all.push_back(std::move(row));
        }
    }
    return all;
}

core::Result<std::vector<std::string>> run_pending_migrations(Connection& conn, std::span<const Migration> list) {
    auto recorded = applied_versions(conn);
    if (!recorded) return core::fail(recorded.error());
    const std::set<std::string> done(recorded->begin(), recorded->end());

    // The pointers refer to the caller's list, which must stay alive until the run ends.
    std::vector<std::pair<std::string, const Migration*>> pending;
    for (const Migration& migration : list) {
        std::string version = migration_version(migration.name);
        if (!done.contains(version)) pending.emplace_back(std::move(version), &migration);
    }
    // Byte order of the versions. On a new store this swaps one pair of the built-in order: the
    // version "20250115120000" sorts before "20250115120000add".
    std::stable_sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::string> applied;
    for (const auto& [version, migration] : pending) {
        auto ran = apply(conn, *migration, version);
        if (!ran) return core::fail("Failed to run " + version + " with: " + ran.error());
        // A false answer means the version was recorded in the meantime, also by an earlier entry
        // of this list with the same version; it is left out of the answer.
        if (*ran) applied.push_back(version);
    }
    return applied;
}

}  // namespace db
