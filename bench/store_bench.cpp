// Creating and migrating a store: the start-up open of a new store file (folder, connection,
// the 27 migrations each in its own transaction with its bookkeeping row, the start-up pool).
// Anchors: the same SQL through the sqlite3 library alone, in one transaction and in 27.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench_main.h"
#include "db/migrations.h"
#include "db/store.h"

namespace {

// The migrations in the order the runner applies them to a new store: by version.
std::vector<std::pair<std::string, std::string_view>> migrations_in_order() {
    std::vector<std::pair<std::string, std::string_view>> list;
    for (const db::Migration& migration : db::embedded_migrations()) {
        list.emplace_back(db::migration_version(migration.name), migration.up);
    }
    std::ranges::stable_sort(list, {}, &std::pair<std::string, std::string_view>::first);
    return list;
}

bool exec(sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message != nullptr ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    return false;
}

// Creates a store file at `path` with the sqlite3 library alone: the same statements the start-up
// open runs, committed once or once per migration. Empty when it worked, else the error.
std::string migrate_with_sqlite(const std::string& path, bool one_transaction) {
    static const auto migrations = migrations_in_order();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    std::string error;
    const auto run = [&] {
        if (!exec(db, "PRAGMA foreign_keys = ON", error)) return false;
        if (!exec(db,
                  "CREATE TABLE IF NOT EXISTS __diesel_schema_migrations (version VARCHAR(50) PRIMARY KEY NOT NULL, "
                  "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                  error)) {
            return false;
        }
        if (one_transaction && !exec(db, "BEGIN", error)) return false;
        for (const auto& [version, up] : migrations) {
            if (!one_transaction && !exec(db, "BEGIN", error)) return false;
            if (!exec(db, std::string(up), error)) return false;
            // The versions are the program's own digits and letters.
            if (!exec(db, "INSERT INTO __diesel_schema_migrations (version) VALUES ('" + version + "')", error)) return false;
            if (!one_transaction && !exec(db, "COMMIT", error)) return false;
        }
        return !one_transaction || exec(db, "COMMIT", error);
    };
    run();
    sqlite3_close(db);
    return error;
}

// Runs `make_store` on a new folder per iteration; only `make_store` is timed.
template <class MakeStore>
void per_new_folder(benchmark::State& state, MakeStore make_store) {
    bench::TempFolder folder;
    int count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = folder.path() / std::to_string(count++);
        std::filesystem::create_directories(dir / "db");
        state.ResumeTiming();

        if (std::string error = make_store(dir); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }

        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}

void BM_CreateAndMigrateStore(benchmark::State& state) {
    per_new_folder(state, [](const std::filesystem::path& dir) -> std::string {
        auto pool = db::open_startup_store(dir, [](std::string_view) {});
        return pool ? std::string() : pool.error();
    });
}

void BM_SqliteOneTransaction(benchmark::State& state) {
    per_new_folder(state, [](const std::filesystem::path& dir) { return migrate_with_sqlite(db::store_file(dir), true); });
}

void BM_SqlitePerMigrationTransactions(benchmark::State& state) {
    per_new_folder(state, [](const std::filesystem::path& dir) { return migrate_with_sqlite(db::store_file(dir), false); });
}

}  // namespace

BENCHMARK(BM_SqliteOneTransaction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePerMigrationTransactions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndMigrateStore)->Unit(benchmark::kMillisecond);
DZ_BENCH_ANCHOR(BM_CreateAndMigrateStore, BM_SqliteOneTransaction);
DZ_BENCH_ANCHOR(BM_CreateAndMigrateStore, BM_SqlitePerMigrationTransactions);
