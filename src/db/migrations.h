// Schema migrations: the list built into the program (src/db/migrations/<name>/up.sql, embedded at
// build time) and the runner that applies the pending ones, each in its own transaction, recording
// every applied version in the bookkeeping table of the store file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace db {

struct Migration {
    std::string_view name;  // "2024-12-19-084234_initial"
    std::string_view up;    // the statements applied, run as one batch
    std::string_view down;  // undoes `up`; kept with the migration, never run by the program
};

// The bookkeeping table: one row per applied version (`version` text of at most 50 characters,
// the key; `run_on`, when it was applied).
inline constexpr std::string_view kMigrationsTable = "schema_migrations";
// The same table as earlier installs named it. The runner carries its rows over into
// kMigrationsTable and drops it, so nothing that was applied runs again.
inline constexpr std::string_view kLegacyMigrationsTable = "__diesel_schema_migrations";

// The 27 migrations, in their built-in order.
std::span<const Migration> embedded_migrations();

// The part of `name` before its first underscore, hyphens removed: "2025-10-11-155354-0000_x" ->
// "202510111553540000", "2025-01-15-120000-add_pdf_embeddings" -> "20250115120000add".
std::string migration_version(std::string_view name);

// The recorded versions, in the order they were recorded. When the store needs it, creates the
// bookkeeping table and carries over the rows of the legacy table, in one immediate transaction.
core::Result<std::vector<std::string>> applied_versions(Connection& conn);

// A recorded version and the time it was applied, as stored.
struct AppliedMigration {
    std::string version;
    std::string run_on;
};

// The recorded versions, read without changing the store: from the bookkeeping table, and from
// the legacy table while a store of an earlier install has not been migrated yet. A store with
// neither has none. A file that is not a store fails with SQLite's message.
core::Result<std::vector<AppliedMigration>> read_applied_migrations(Connection& conn);

// Applies every migration of `list` whose version is not recorded, in byte order of the versions;
// answers the versions applied (empty when none was pending). Each migration runs in its own
// transaction with the recording of its version; the first failure is rolled back and stops the
// run with "Failed to run <version> with: <SQLite's message>", the migrations before it staying
// applied. Recorded versions that no migration of `list` has are ignored. Each transaction is
// immediate and checks the version again once it holds the write lock, so two processes opening
// one store at once apply every migration once (the later one skips what the first applied).
core::Result<std::vector<std::string>> run_pending_migrations(
    Connection& conn, std::span<const Migration> list = embedded_migrations());

}  // namespace db
