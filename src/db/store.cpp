// Opening the store file: the start-up open, init_database with its pragmas, and the process-wide
// slot with get_connection's retries.
#include "db/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/debug_text.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/private_files.h"

namespace db {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr int kAttempts = 3;

// The one lock of the store: guards which pool the slot holds.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<Pool> pool;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

// The settings of open_store_connection, also run by the pools on each connection they open.
core::Result<void> apply_connection_settings(Connection& conn) {
    if (auto fk = conn.execute_batch("PRAGMA foreign_keys = ON"); !fk) return fk;
    return conn.set_busy_timeout(kBusyTimeoutMs);
}

// The pragmas of the process-wide pool, in order, each with the text its failure is reported under.
struct Pragma {
    std::string_view sql;
    std::string_view failure;
};
constexpr Pragma kPragmas[] = {
    {"PRAGMA journal_mode=WAL", "Failed to set WAL mode: "},
    {"PRAGMA busy_timeout=30000", "Failed to set busy timeout: "},
    {"PRAGMA synchronous=NORMAL", "Failed to set synchronous mode: "},
    {"PRAGMA cache_size=-64000", "Failed to set cache size: "},
    {"PRAGMA temp_store=MEMORY", "Failed to set temp store: "},
};

// Runs a pragma, trying again while another connection holds the lock it needs, for up to the busy
// time-out. Switching to WAL takes the file's exclusive lock without going through the busy
// handler, so two processes opening a new store at once would otherwise fail with "database is
// locked" here.
core::Result<void> run_pragma(Connection& conn, std::string_view sql) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
        auto ran = conn.execute_batch(sql);
        if (ran || (sqlite3_errcode(conn.handle()) & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

core::Result<std::filesystem::path> resolve_data_dir(const StoreOptions& options) {
    return options.data_dir ? options.data_dir() : core::paths::data_dir();
}

}  // namespace

std::filesystem::path store_file(const std::filesystem::path& data_dir) { return data_dir / "db" / "database.sqlite"; }

core::Result<Connection> open_store_connection(const std::filesystem::path& path) {
    auto conn = Connection::open(path);
    if (!conn) return conn;
    if (auto applied = apply_connection_settings(*conn); !applied) return core::fail(applied.error());
    return conn;
}

// ---- init_database / get_connection --------------------------------------------------------------

core::Result<void> init_database(const StoreOptions& options) {
    core::log::info(kLogTarget, "Initializing database");

    auto data_dir = resolve_data_dir(options);
    if (!data_dir) return core::fail("Failed to resolve app data dir: " + data_dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*data_dir / "db", ec);
    if (ec) return core::fail("Failed to create database directory: " + ec.message());
    const std::string path = store_file(*data_dir).string();

    PoolOptions pool_options;
    pool_options.max_size = options.max_connections;
    pool_options.checkout_timeout = options.checkout_timeout;
    pool_options.setup = apply_connection_settings;
    auto pool = Pool::create(path, std::move(pool_options));
    if (!pool) return core::fail("Failed to create connection pool: " + pool.error());

    {
        auto conn = (*pool)->get();
        if (!conn) return core::fail("Failed to get connection from pool: " + conn.error());
        for (const Pragma& pragma : kPragmas) {
            if (auto ran = run_pragma(conn->get(), pragma.sql); !ran) {
                return core::fail(std::string(pragma.failure) + ran.error());
            }
        }
        {
            std::lock_guard lock(slot().mutex);
            slot().pool = *pool;
        }
        // The pragma connection goes back to the pool here.
    }

    auto conn = get_connection(options);
    if (!conn) return core::fail(conn.error());
    if (auto applied = run_pending_migrations(conn->get(), options.migrations); !applied) {
        core::log::error(kLogTarget, "Failed to run migrations: " + applied.error());
        return core::fail("Migration error: " + applied.error());
    }
    core::log::info(kLogTarget, "Database migrations complete");
    return {};
}

core::Result<PooledConnection> get_connection(const StoreOptions& options) {
    std::unique_lock lock(slot().mutex);
    if (slot().pool) {
        // The lock is held through every attempt and pause: further callers queue behind this one,
        // while holders can still give their connections back (that takes no lock of the slot).
        std::string cause;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            auto conn = slot().pool->get();
            if (conn) return conn;
            cause = conn.error();
            if (attempt < kAttempts) {
                core::log::error(kLogTarget, fmt::format("Failed to get connection (attempt {}): {}", attempt, cause));
                std::this_thread::sleep_for(options.retry_pause);
            }
        }
        core::log::error(kLogTarget, fmt::format("Failed to get connection after {} retries: {}", kAttempts, cause));
        return core::fail("Database connection error: " + cause);
    }

    lock.unlock();
    if (auto initialised = init_database(options); !initialised) return core::fail(initialised.error());
    lock.lock();
    if (!slot().pool) return core::fail("Failed to get connection after initialization");
    auto conn = slot().pool->get();
    if (!conn) return core::fail("Failed to get connection after initialization");
    return conn;
}

std::shared_ptr<Pool> process_pool() {
    std::lock_guard lock(slot().mutex);
    return slot().pool;
}

void clear_process_pool() {
    std::shared_ptr<Pool> released;
    {
        std::lock_guard lock(slot().mutex);
        released = std::move(slot().pool);
    }
}

// ---- The start-up open ---------------------------------------------------------------------------

core::Result<std::shared_ptr<Pool>> open_startup_store(const std::filesystem::path& data_dir,
                                                       const std::function<void(std::string_view)>& stage_log) {
    stage_log("stage: app_dir = " + core::debug_quoted(data_dir.string()));

    // The folder holds the user's data and keys: private to the user, an older install included.
    if (auto made = core::make_data_folder_private(data_dir); !made) {
        stage_log("stage: the app data directory could not be made private: " + made.error());
    }
    const std::filesystem::path db_dir = data_dir / "db";
    if (auto created = core::create_private_directories(db_dir); !created) {
        return core::fail("Failed to create db directory: " + created.error());
    }
    stage_log("stage: db_dir created = " + core::debug_quoted(db_dir.string()));

    const std::string path = (db_dir / "database.sqlite").string();
    stage_log("stage: db_path = " + path);
    // SQLite gives a new store 0644 and its journal files the store's mode: made here first, 0600.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) ::close(fd);

    stage_log("stage: connecting sqlite");
    auto conn = open_store_connection(path);
    if (!conn) return core::fail("Failed to connect to database: " + conn.error());
    stage_log("stage: sqlite connected");

    stage_log("stage: running pending migrations");
    if (auto applied = run_pending_migrations(*conn); !applied) {
        return core::fail("Failed to run migrations: " + applied.error());
    }
    stage_log("stage: migrations done");

    stage_log("stage: creating pool");
    PoolOptions pool_options;
    pool_options.max_size = 1;
    pool_options.checkout_timeout = std::chrono::seconds(30);
    pool_options.test_on_checkout = true;
    pool_options.setup = apply_connection_settings;
    auto pool = Pool::create(path, std::move(pool_options));
    if (!pool) return core::fail("Failed to create pool: " + pool.error());
    stage_log("stage: pool ready");
    return *pool;
}

}  // namespace db
