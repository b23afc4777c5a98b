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

// The bookkeeping table: one row per applied version. The name and columns are those earlier
// installs used, so their stores are recognised.
inline constexpr std::string_view kMigrationsTable = "__diesel_schema_migrations";

// The 27 migrations, in their built-in order.
std::span<const Migration> embedded_migrations();

// The part of `name` before its first underscore, hyphens removed: "2025-10-11-155354-0000_x" ->
// "202510111553540000", "2025-01-15-120000-add_pdf_embeddings" -> "20250115120000add".
std::string migration_version(std::string_view name);

// The recorded versions, in the order they were recorded (creates the bookkeeping table if missing).
core::Result<std::vector<std::string>> applied_versions(Connection& conn);

// Applies every migration of `list` whose version is not recorded, in byte order of the versions;
// answers the versions applied (empty when none was pending). Each migration runs in its own
// transaction with the recording of its version; the first failure is rolled back and stops the
// run with "Failed to run <version> with: <SQLite's message>", the migrations before it staying
// applied. Recorded versions that no migration of `list` has are ignored.
core::Result<std::vector<std::string>> run_pending_migrations(
    Connection& conn, std::span<const Migration> list = embedded_migrations());

}  // namespace db
