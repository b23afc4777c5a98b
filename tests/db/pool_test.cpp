// The connection pools: init_database and its pragmas, get_connection's retries with scaled
// time-outs, handles returning to their pool, and foreign keys on every connection.
#include "db/store.h"

#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/migrations.h"
#include "db/pool.h"
#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Fixture for tests that use the process-wide pool. That pool is shared by the whole test process,
// so it is emptied before and after each test; otherwise a test would start with the connections
// and options of the one before it.
class PoolTest : public testkit::DataDirTest {
protected:
    // The base class runs first here and last in TearDown, so the pool is cleared both times while
    // the base's set-up is in force.
    void SetUp() override {
        DataDirTest::SetUp();
        db::clear_process_pool();
        // Short times keep the exhausted case quick: three time-outs of 150 ms and two pauses of
        // 20 ms come to 490 ms.
        options_.checkout_timeout = 150ms;
        options_.retry_pause = 20ms;
    }
    void TearDown() override {
        // The pool's database lies under data_dir(), so the slot lets go of it before the base
        // class tears down.
        db::clear_process_pool();
        DataDirTest::TearDown();
    }

    // Checks out every connection of the process-wide pool.
    std::vector<db::PooledConnection> hold_all() {
        // Needs a pool in the slot, so init_database must have succeeded. The result may be
        // shorter than max_size when a checkout fails, which is why a caller that depends on the
        // number checks it.
        std::vector<db::PooledConnection> held;
        for (std::size_t i = 0; i < db::process_pool()->max_size(); ++i) {
            // A zero time-out means a connection still out elsewhere shows up as a failed
            // expectation at once instead of a wait.
            auto conn = db::process_pool()->get(0ms);
            EXPECT_TRUE(conn) << (conn ? "" : conn.error());
            if (conn) held.push_back(std::move(*conn));
        }
        return held;
    }

    // Tests that need other settings change a copy, so the short times above carry over to them.
    db::StoreOptions options_;
};

TEST_F(PoolTest, InitDatabaseBuildsFiveConnectionsSetsThePragmasAndMigrates) {
    // Created before init_database so that both of its log records are caught.
    dbtest::LogCapture log;
    ASSERT_TRUE(db::init_database(options_));
    const auto pool = db::process_pool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->max_size(), 5u);
    EXPECT_EQ(pool->path(), (data_dir() / "db" / "database.sqlite").string());

    // All five have to be out together. Taking them one after another could hand over the same
    // connection twice and spoil the count of tuned ones.
    auto held = hold_all();
    ASSERT_EQ(held.size(), 5u);
    // Counts connections whose cache_size is -64000; SQLite reads a negative size as KiB. That
    // value marks the one connection on which synchronous and temp_store are checked too.
    int tuned = 0;
    for (auto& conn : held) {
        EXPECT_EQ(dbtest::scalar(conn.get(), "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(dbtest::scalar(conn.get(), "PRAGMA foreign_keys"), "1");
        EXPECT_EQ(dbtest::scalar(conn.get(), "PRAGMA busy_timeout"), "30000");
        // The other pragmas hold on the one connection they ran on.
        if (dbtest::scalar(conn.get(), "PRAGMA cache_size") == "-64000") {
            ++tuned;
            EXPECT_EQ(dbtest::scalar(conn.get(), "PRAGMA synchronous"), "1");  // NORMAL
            EXPECT_EQ(dbtest::scalar(conn.get(), "PRAGMA temp_store"), "2");   // MEMORY
        }
    }
    EXPECT_EQ(tuned, 1);
    // Uses a handle already held, because the pool has none left to give.
    EXPECT_EQ(db::applied_versions(held.front().get())->size(), 27u);
    EXPECT_EQ(log.records(), (std::vector<std::string>{"INFO DozezaViv::db Initializing database",
                                                       "INFO DozezaViv::db Database migrations complete"}));
    // A handle keeps its pool alive, so these go back before the slot is cleared; the plain
    // connection below then opens the file with no pool left.
    held.clear();

    // Write-ahead logging stays with the file.
    db::clear_process_pool();
    // Opened without a pool, so no pool set-up runs on it and "wal" can only come from the file
    // itself.
    auto plain = db::Connection::open(db::store_file(data_dir()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(dbtest::scalar(*plain, "PRAGMA journal_mode"), "wal");
}

// More threads than connections, all writing through get_connection at once: plain inserts, and
// read-then-write increments in immediate transactions. Every write lands and no increment is lost
// (each thread waits for the write lock rather than failing with "database is locked").
TEST_F(PoolTest, ManyThreadsWritingAtOnceLoseNoWrite) {
    options_.checkout_timeout = 20s;  // generous: a busy machine must not fail the checkout
    ASSERT_TRUE(db::init_database(options_));
    {
        // The scope returns this connection before the threads start. The tally gets a single row
        // holding 0, so its final value equals the number of increments that landed.
        auto conn = db::get_connection(options_);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->get().execute_batch("CREATE TABLE writes (thread INTEGER, n INTEGER); "
                                              "CREATE TABLE tally (n INTEGER); INSERT INTO tally VALUES (0);"));
    }

    // Eight threads share five connections, so at least three wait at the checkout whenever all
    // are busy. Together they make 8 * 25 = 200 inserts and 200 increments.
    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    // Holds every thread until the eighth arrives, so they compete from the first write on.
    std::latch start(kThreads);
    std::mutex mutex;
    std::vector<std::string> failures;
    // Threads share the list, hence the lock. Recording text lets a thread stop with a plain
    // return and leaves the judging to the main thread after the joins.
    const auto note = [&](const std::string& failure) {
        std::lock_guard lock(mutex);
        failures.push_back(failure);
    };
    const auto writer = [&](int thread) {
        start.arrive_and_wait();
        for (int n = 0; n < kWrites; ++n) {
            // Taken anew in each round and returned at its end, so waiting threads get a turn. It
            // is declared before the transaction and therefore destroyed after it.
            auto conn = db::get_connection(options_);
            if (!conn) return note(conn.error());
            db::Connection& c = conn->get();
            // Runs outside a transaction, so it takes and releases the write lock by itself before
            // the increment asks for it again.
            if (auto inserted = c.execute("INSERT INTO writes VALUES (?1, ?2)",
                                          {db::Value(std::int64_t{thread}), db::Value(std::int64_t{n})});
                !inserted) {
                return note("insert: " + inserted.error());
            }
            // Takes the write lock before reading. A deferred transaction would read first and
            // upgrade later; in write-ahead mode that upgrade fails at once if another connection
            // has written in between, whatever the busy time-out.
            auto tx = db::Transaction::begin_immediate(c);
            if (!tx) return note("begin: " + tx.error());
            std::int64_t current = 0;
            {
                // The inner scope ends the SELECT before the update and the commit; only the
                // copied number outlives it.
                auto read = c.prepare("SELECT n FROM tally");
                if (!read) return note("read: " + read.error());
                auto row = read->step();
                // step() has three outcomes: an error, no row, or a row. The first two get
                // different texts.
                if (!row || !*row) return note("read: " + (row ? std::string("no row") : row.error()));
                current = read->column_int64(0);
            }
            if (auto updated = c.execute("UPDATE tally SET n = ?1", {db::Value(current + 1)}); !updated) {
                return note("update: " + updated.error());
            }
            if (auto committed = tx->commit(); !committed) return note("commit: " + committed.error());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(writer, t);
    for (auto& thread : threads) thread.join();

    // GoogleTest evaluates the streamed message only on failure, so front() is not called on an
    // empty list. No lock is needed once the threads are joined.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    auto conn = db::get_connection(options_);
    ASSERT_TRUE(conn) << conn.error();
    const std::string total = std::to_string(kThreads * kWrites);
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT count(*) FROM writes"), total);
    // The plain count could hide a lost row behind a duplicated one. Counting distinct pairs such
    // as 3/7 rules that out.
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT count(DISTINCT thread || '/' || n) FROM writes"), total);
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT n FROM tally"), total);
}

TEST_F(PoolTest, ExhaustedPoolFailsAfterThreeAttempts) {
    ASSERT_TRUE(db::init_database(options_));
    // These handles must outlive the call below, or a connection would come free. The log capture
    // starts afterwards and so misses the records of init_database.
    auto held = hold_all();
    dbtest::LogCapture log;

    const auto start = std::chrono::steady_clock::now();
    auto conn = db::get_connection(options_);
    const auto waited = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "Database connection error: timed out waiting for connection");
    EXPECT_EQ(log.records(),
              (std::vector<std::string>{
                  "ERROR DozezaViv::db Failed to get connection (attempt 1): timed out waiting for connection",
                  "ERROR DozezaViv::db Failed to get connection (attempt 2): timed out waiting for connection",
                  "ERROR DozezaViv::db Failed to get connection after 3 retries: timed out waiting for connection"}));
    // Three time-outs and the two pauses between them, with none after the last attempt. Only a
    // lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(waited, 3 * options_.checkout_timeout + 2 * options_.retry_pause);
}

TEST_F(PoolTest, ConnectionReturnedDuringTheRetriesReachesTheWaitingCaller) {
    ASSERT_TRUE(db::init_database(options_));
    auto held = hold_all();
    dbtest::LogCapture log;

    // The async policy forces a thread of its own. The default one may defer the call until get(),
    // and the log line awaited next would then not appear.
    auto waiting = std::async(std::launch::async, [this] { return db::get_connection(options_); });
    // Shows that the caller has already failed once, so the connection freed next can only reach
    // it through a retry.
    ASSERT_TRUE(log.wait_for("(attempt 1)"));
    held.pop_back();

    auto conn = waiting.get();
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT 1"), "1");
    // Only the final failure record contains "retries". A second numbered attempt is allowed,
    // since the timing decides whether it happens.
    for (const auto& record : log.records()) EXPECT_EQ(record.find("retries"), std::string::npos) << record;
}

TEST_F(PoolTest, EmptySlotIsInitialisedOnFirstUse) {
    dbtest::LogCapture log;
    // SetUp left the slot empty and init_database is not called here, so this call has to build,
    // migrate and store the pool itself.
    auto conn = db::get_connection(options_);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_TRUE(db::process_pool());
    EXPECT_EQ(conn->pool(), db::process_pool());
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT count(*) FROM schema_migrations"), "27");
    // A zero wait is enough: the migration ran inside the call that has already returned.
    EXPECT_TRUE(log.wait_for("Database migrations complete", 0ms));
}

TEST_F(PoolTest, ReplacedPoolLivesUntilItsLastHandleReturns) {
    ASSERT_TRUE(db::init_database(options_));
    auto conn = db::get_connection(options_);
    ASSERT_TRUE(conn);
    // A weak pointer watches the pool without keeping it alive; a shared one would stop it from
    // ever expiring.
    std::weak_ptr<db::Pool> first = db::process_pool();

    ASSERT_TRUE(db::init_database(options_));
    EXPECT_NE(db::process_pool(), first.lock());
    // Also gives the comparison above its meaning: lock() on an expired pointer is null, which
    // would differ from the new pool as well.
    ASSERT_FALSE(first.expired());
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT count(*) FROM system"), "0");

    { auto dropped = std::move(*conn); }
    // Moving the handle into the inner block destroyed it at the brace, and with it the last owner
    // of the first pool.
    EXPECT_TRUE(first.expired());
}

TEST_F(PoolTest, InitDatabaseFailuresNameTheirStep) {
    {
        db::StoreOptions options = options_;
        options.data_dir = [] { return core::Result<std::filesystem::path>(core::fail("Failed to get app data directory")); };
        auto failed = db::init_database(options);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Failed to resolve app data dir: Failed to get app data directory");
        EXPECT_FALSE(db::process_pool());
    }
    {
        testkit::TempDir other;
        // A plain file occupies the name of the directory to be created. The text after the prefix
        // comes from the system, so only the prefix is compared.
        testkit::write_file(other / "db", "a file");
        db::StoreOptions options = options_;
        options.data_dir = [&] { return core::Result<std::filesystem::path>(other.path()); };
        auto failed = db::init_database(options);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("Failed to create database directory: ")) << failed.error();
    }
    {
        std::vector<db::Migration> list(db::embedded_migrations().begin(), db::embedded_migrations().end());
        // Appended after the working migrations, so those run first. Its version is the leading
        // part of the name without dashes: 2099-01-01-000000 becomes 20990101000000.
        list.push_back({"2099-01-01-000000_broken", "INSERT INTO nowhere VALUES (1);", "-- nothing"});
        db::StoreOptions options = options_;
        options.migrations = list;
        dbtest::LogCapture log;
        auto failed = db::init_database(options);
        ASSERT_FALSE(failed);
        const std::string cause = "Failed to run 20990101000000 with: no such table: nowhere";
        EXPECT_EQ(failed.error(), "Migration error: " + cause);
        EXPECT_TRUE(log.wait_for("ERROR DozezaViv::db Failed to run migrations: " + cause, 0ms));
        // The failure came after the pool was stored: it stays in the slot.
        EXPECT_TRUE(db::process_pool());
    }
}

// Deletes a subject on `conn` and checks that its source, chapter and page went with it.
void expect_cascade(db::Connection& conn, const std::string& tag) {
    // The tag keeps ids apart between connections, and the child ids add -src, -ch and -pg to the
    // subject's id.
    const std::string subject = "subject-" + tag;
    ASSERT_TRUE(conn.execute("INSERT INTO memory_subjects (id, name, kind) VALUES (?1, ?1, 'note')", {db::Value(subject)}));
    ASSERT_TRUE(conn.execute("INSERT INTO memory_sources (id, subject_id, original_filename, stored_path) "
                             "VALUES (?1 || '-src', ?1, 'a.pdf', 'a.pdf')",
                             {db::Value(subject)}));
    ASSERT_TRUE(conn.execute("INSERT INTO memory_chapters (id, subject_id, source_id, chapter_index, title, page_from, page_to) "
                             "VALUES (?1 || '-ch', ?1, ?1 || '-src', 1, 'One', 1, 2)",
                             {db::Value(subject)}));
    ASSERT_TRUE(conn.execute("INSERT INTO memory_chapter_pages (id, chapter_id, page_number, image_path) "
                             "VALUES (?1 || '-pg', ?1 || '-ch', 1, 'p.png')",
                             {db::Value(subject)}));
    // Only the subject is deleted. SQLite applies the cascade only on a connection with
    // foreign_keys switched on, so rows left behind point to that connection.
    ASSERT_TRUE(conn.execute("DELETE FROM memory_subjects WHERE id = ?1", {db::Value(subject)}));
    // Counts whole tables, so they must be empty before each call; a successful cascade leaves
    // them so for the next.
    EXPECT_EQ(dbtest::scalar(conn, "SELECT (SELECT count(*) FROM memory_sources) + (SELECT count(*) FROM memory_chapters)"
                                   " + (SELECT count(*) FROM memory_chapter_pages)"),
              "0")
        << tag;
}

TEST_F(PoolTest, DeleteCascadesOnEveryConnectionOfBothPools) {
    // Opened on the same data directory as the pool below, so both work on one database. The
    // callback ignores the text it is given.
    auto startup = db::open_startup_store(data_dir(), [](std::string_view) {});
    ASSERT_TRUE(startup) << startup.error();
    ASSERT_TRUE(db::init_database(options_));

    {
        auto conn = (*startup)->get();
        ASSERT_TRUE(conn);
        expect_cascade(conn->get(), "startup");
    }
    // Holding all of them at once ensures that each pooled connection is tried once.
    auto held = hold_all();
    for (std::size_t i = 0; i < held.size(); ++i) expect_cascade(held[i].get(), "pooled-" + std::to_string(i));
}

TEST(Pool, BuildFailsWhenTheSetupFails) {
    testkit::TempDir temp;
    db::PoolOptions options;
    options.max_size = 2;
    // An unfinished statement, so the parser rejects it. The pool passes the set-up's error on
    // without a prefix.
    options.setup = [](db::Connection& conn) { return conn.execute_batch("PRAGMA nonsense = ("); };
    auto pool = db::Pool::create((temp / "x.sqlite").string(), options);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error(), "near \"(\": syntax error");
}

TEST(Pool, HandleLeftInsideATransactionReturnsClean) {
    testkit::TempDir temp;
    db::PoolOptions options;
    // With a single connection the second checkout must return the one left in a transaction; a
    // second connection could hide the problem.
    options.max_size = 1;
    options.checkout_timeout = 100ms;
    auto pool = db::Pool::create((temp / "x.sqlite").string(), options);
    ASSERT_TRUE(pool);
    {
        auto conn = (*pool)->get();
        ASSERT_TRUE(conn);
        // CREATE TABLE runs before BEGIN and is already committed. Rolling back removes only the
        // inserted row, so the count below finds an empty table rather than a missing one.
        ASSERT_TRUE(conn->get().execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);"));
    }
    auto conn = (*pool)->get();
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->get().in_transaction());
    EXPECT_EQ(dbtest::scalar(conn->get(), "SELECT count(*) FROM t"), "0");
}

}  // namespace
