// The store file `db/database.sqlite` of the application data directory: the start-up open (a plain
// connection runs the pending migrations, then a pool of one connection is built), and the
// process-wide pool of up to five connections that `init_database` puts into a process-wide slot
// and `get_connection` draws from.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/sqlite.h"

namespace db {

// The target of the store's log records.
inline constexpr std::string_view kLogTarget = "DozezaViv::db";

// <data_dir>/db/database.sqlite
std::filesystem::path store_file(const std::filesystem::path& data_dir);

// Opens (creating it when missing) the store file at `path` with the settings every connection to
// it gets: foreign keys enforced (so ON DELETE CASCADE and SET NULL take effect) and a 30-second
// busy time-out (so concurrent writers, in this process or another, wait for each other instead of
// failing at once with "database is locked"). The start-up open, both pools and the store tool
// open their connections here. Fails with SQLite's message.
core::Result<Connection> open_store_connection(const std::filesystem::path& path);

// What init_database and get_connection need: where the data directory is, and the pool's size and
// timings (tests scale the timings down).
struct StoreOptions {
    // Empty: core::paths::data_dir().
    std::function<core::Result<std::filesystem::path>()> data_dir;
    std::size_t max_connections = 5;
    std::chrono::milliseconds checkout_timeout{10000};
    std::chrono::milliseconds retry_pause{100};
    std::span<const Migration> migrations = embedded_migrations();
};

// Builds the process-wide pool, runs the five pragmas (journal_mode=WAL, busy_timeout=30000,
// synchronous=NORMAL, cache_size=-64000, temp_store=MEMORY) on one of its connections, puts the
// pool into the slot (releasing the one there before) and runs the pending migrations. Logs
// "Initializing database" and "Database migrations complete". Fails with the failing step's text
// followed by the cause: "Failed to resolve app data dir: ", "Failed to create database directory: ",
// "Failed to create connection pool: ", "Failed to get connection from pool: ", "Failed to set WAL
// mode: ", "Failed to set busy timeout: ", "Failed to set synchronous mode: ", "Failed to set cache
// size: ", "Failed to set temp store: ", "Migration error: ".
core::Result<void> init_database(const StoreOptions& options = {});

// A connection of the process-wide pool. Tries three checkouts, holding the slot's lock throughout,
// logging "Failed to get connection (attempt <n>): <cause>" after the first two and pausing
// between them; after the third logs "Failed to get connection after 3 retries: <cause>" and fails
// with "Database connection error: <cause>". With an empty slot it first runs init_database
// (whose error it returns) and then checks out once ("Failed to get connection after initialization").
core::Result<PooledConnection> get_connection(const StoreOptions& options = {});

namespace detail {
template <class R>
struct ConnectionOutcome {
    using type = core::Result<R>;
};
template <class T>
struct ConnectionOutcome<core::Result<T>> {
    using type = core::Result<T>;
};
}  // namespace detail

// Runs fn(Connection&) on a connection of the process-wide pool and answers what fn answers as a
// Result (a plain value is wrapped, nothing gives an empty success). A connection that cannot be
// had fails with get_connection's error, unchanged, and fn does not run. For code that needs the
// store part-way through or is not a command body; bodies take a db::PooledConnection parameter.
template <class Fn>
typename detail::ConnectionOutcome<std::invoke_result_t<Fn&, Connection&>>::type with_connection(Fn&& fn) {
    core::Result<PooledConnection> conn = get_connection();
    if (!conn) return core::fail(std::move(conn.error()));
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&, Connection&>>) {
        fn(conn->get());
        return {};
    } else {
        return fn(conn->get());
    }
}

// The pool in the slot, or nothing before init_database.
std::shared_ptr<Pool> process_pool();
// Empties the slot (tests; the next get_connection initialises the store again).
void clear_process_pool();

// The start-up open of the store, for the app's main after it has resolved the data directory and
// logged "stage: resolving app_data_dir". Writes through `stage_log`, in order:
//   stage: app_dir = "<data_dir>"
//   stage: db_dir created = "<data_dir>/db"
//   stage: db_path = <data_dir>/db/database.sqlite
//   stage: connecting sqlite          stage: sqlite connected
//   stage: running pending migrations stage: migrations done
//   stage: creating pool              stage: pool ready
// and answers the start-up pool (one connection, 30-second checkout time-out, a health test on
// every checkout). On failure it stops after the last line reached and answers the text start-up
// ends with: "Failed to create db directory: <cause>", "Failed to connect to database: <cause>",
// "Failed to run migrations: <cause>" or "Failed to create pool: <cause>".
core::Result<std::shared_ptr<Pool>> open_startup_store(const std::filesystem::path& data_dir,
                                                       const std::function<void(std::string_view)>& stage_log);


}  // namespace db
