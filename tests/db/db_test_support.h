// Helpers the store tests share: reading query results as texts, capturing log records, a migrated
// store in a temp data directory, and failures injected into a table's writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "db/migrations.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "kit/temp_dir.h"

namespace dbtest {

// The first column of every row, as text (NULL as "NULL").
inline std::vector<std::string> column_texts(db::Connection& conn, std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error());
    if (!stmt) return out;
    while (true) {
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value()) << (row ? "" : row.error());
        if (!row || !*row) break;
        out.push_back(stmt->is_null(0) ? "NULL" : stmt->column_text(0));
    }
    return out;
}

inline std::string scalar(db::Connection& conn, std::string_view sql) {
    const auto texts = column_texts(conn, sql);
    return texts.empty() ? "<no row>" : texts.front();
}

// The tables of a store, without SQLite's own (sqlite_sequence) and without the bookkeeping table.
inline std::vector<std::string> user_tables(db::Connection& conn) {
    return column_texts(conn,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                        "AND name NOT IN ('schema_migrations', '__diesel_schema_migrations') ORDER BY name");
}

// Collects the log records written while it lives.
class LogCapture {
public:
    LogCapture() {
        core::log::set_forwarder([this](core::log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            records_.push_back(std::string(core::log::level_name(level)) + " " + std::string(target) + " " +
                               std::string(message));
        });
    }
    ~LogCapture() { core::log::set_forwarder(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "LEVEL target message" per record.
    std::vector<std::string> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

    // Polls until a record contains `text`, or the deadline passes.
    bool wait_for(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (true) {
            for (const auto& record : records()) {
                if (record.find(text) != std::string::npos) return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

// A fresh data directory whose store file (db/database.sqlite) has every migration applied, with
// foreign keys enforced as on pooled connections.
class MigratedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data_dir() / "db");
        auto opened = db::Connection::open(db::store_file(data_dir()));
        ASSERT_TRUE(opened) << opened.error();
        conn_.emplace(std::move(*opened));
        ASSERT_TRUE(conn_->execute_batch("PRAGMA foreign_keys = ON"));
        auto migrated = db::run_pending_migrations(*conn_);
        ASSERT_TRUE(migrated) << migrated.error();
    }

    db::Connection& conn() { return *conn_; }
    std::filesystem::path data_dir() const { return temp_.path() / "data"; }

    void exec(std::string_view sql) {
        auto ran = conn_->execute_batch(sql);
        ASSERT_TRUE(ran) << sql << ": " << ran.error();
    }

    testkit::TempDir temp_;
    std::optional<db::Connection> conn_;
};

// Makes every insert into `table` fail with "injected" once the table holds `rows` rows (0: from
// the next insert on), so a sequence can be stopped at its Nth insert.
inline void fail_inserts_from(db::Connection& conn, const std::string& table, int rows) {
    const std::string sql = "CREATE TRIGGER inject_insert_" + table + " BEFORE INSERT ON " + table +
                            " WHEN (SELECT count(*) FROM " + table + ") >= " + std::to_string(rows) +
                            " BEGIN SELECT RAISE(ABORT, 'injected'); END";
    auto created = conn.execute_batch(sql);
    ASSERT_TRUE(created) << created.error();
}

// Makes every update (or delete) of `table` fail with "injected".
inline void fail_writes_of(db::Connection& conn, const std::string& table, const char* kind /* UPDATE or DELETE */) {
    const std::string sql = std::string("CREATE TRIGGER inject_") + kind + "_" + table + " BEFORE " + kind + " ON " +
                            table + " BEGIN SELECT RAISE(ABORT, 'injected'); END";
    auto created = conn.execute_batch(sql);
    ASSERT_TRUE(created) << created.error();
}

}  // namespace dbtest
