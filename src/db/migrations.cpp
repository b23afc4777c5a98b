// The migration runner.
#include "db/migrations.h"

#include <algorithm>
#include <set>

namespace db {
namespace {

core::Result<void> ensure_bookkeeping_table(Connection& conn) {
    return conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS __diesel_schema_migrations ("
        "version VARCHAR(50) PRIMARY KEY NOT NULL, "
        "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
}

// One migration and the recording of its version, all or nothing.
core::Result<void> apply(Connection& conn, const Migration& migration, const std::string& version) {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return core::fail(transaction.error());
    if (auto ran = conn.execute_batch(migration.up); !ran) return ran;
    if (auto recorded = conn.execute("INSERT INTO __diesel_schema_migrations (version) VALUES (?1)", {Value(version)});
        !recorded) {
        return core::fail(recorded.error());
    }
    return transaction->commit();
}

}  // namespace

std::string migration_version(std::string_view name) {
    const std::string_view head = name.substr(0, name.find('_'));
    std::string version;
    for (const char c : head) {
        if (c != '-') version += c;
    }
    return version;
}

core::Result<std::vector<std::string>> applied_versions(Connection& conn) {
    if (auto ensured = ensure_bookkeeping_table(conn); !ensured) return core::fail(ensured.error());
    auto stmt = conn.prepare("SELECT version FROM __diesel_schema_migrations ORDER BY rowid");
    if (!stmt) return core::fail(stmt.error());
    std::vector<std::string> versions;
    while (true) {
        auto row = stmt->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        versions.push_back(stmt->column_text(0));
    }
    return versions;
}

core::Result<std::vector<std::string>> run_pending_migrations(Connection& conn, std::span<const Migration> list) {
    auto recorded = applied_versions(conn);
    if (!recorded) return core::fail(recorded.error());
    const std::set<std::string> done(recorded->begin(), recorded->end());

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
        if (auto ran = apply(conn, *migration, version); !ran) {
            return core::fail("Failed to run " + version + " with: " + ran.error());
        }
        applied.push_back(version);
    }
    return applied;
}

}  // namespace db
