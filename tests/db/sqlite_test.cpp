// The RAII layer over sqlite3: transactions, SQLite's messages, typed binds and reads, the column list.
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::Connection::open(temp_ / "store.sqlite");
        ASSERT_TRUE(opened) << opened.error();
        conn_.emplace(std::move(*opened));
        ASSERT_TRUE(conn_->execute_batch("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB)"));
    }

    testkit::TempDir temp_;
    std::optional<db::Connection> conn_;
};

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    {
        auto tx = db::Transaction::begin_deferred(*conn_);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES ('dropped')"));
    }
    {
        auto tx = db::Transaction::begin_deferred(*conn_);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES ('kept')"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(dbtest::column_texts(*conn_, "SELECT id FROM t"), std::vector<std::string>{"kept"});
    EXPECT_FALSE(conn_->in_transaction());
}

TEST_F(SqliteTest, AnImmediateTransactionHoldsTheWriteLockFromItsStart) {
    auto other = db::Connection::open(temp_ / "store.sqlite");
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->set_busy_timeout(0));
    {
        auto tx = db::Transaction::begin_immediate(*conn_);
        ASSERT_TRUE(tx) << tx.error();
        auto blocked = db::Transaction::begin_immediate(*other);
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error(), "database is locked");
        ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES ('first')"));
        ASSERT_TRUE(tx->commit());
    }
    auto tx = db::Transaction::begin_immediate(*other);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(other->execute("INSERT INTO t (id) VALUES ('second')"));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(dbtest::column_texts(*conn_, "SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(SqliteTest, ErrorsCarrySqlitesMessageVerbatim) {
    ASSERT_TRUE(conn_->execute("INSERT INTO t (id) VALUES ('a')"));
    const struct {
        const char* sql;
        const char* message;
    } cases[] = {
        {"SELEC 1", "near \"SELEC\": syntax error"},
        {"INSERT INTO nope VALUES (1)", "no such table: nope"},
        {"INSERT INTO t (id) VALUES ('a')", "UNIQUE constraint failed: t.id"},
        {"SELECT missing FROM t", "no such column: missing"},
    };
    for (const auto& c : cases) {
        auto ran = conn_->execute(c.sql);
        ASSERT_FALSE(ran) << c.sql;
        EXPECT_EQ(ran.error(), c.message);
    }
    // The connection stays usable after a failure.
    EXPECT_EQ(dbtest::scalar(*conn_, "SELECT count(*) FROM t"), "1");
}

TEST_F(SqliteTest, PrepareTakesExactlyOneStatement) {
    const struct {
        const char* sql;
        bool accepted;
    } cases[] = {
        {"SELECT 1", true},
        {"SELECT 1;", true},
        {"SELECT 1; ;; \n\t", true},
        {"SELECT 1 -- the count", true},
        {"SELECT 1; -- trailing words\n/* and a block */ ;", true},
        {"SELECT 1; SELECT 2", false},
        {"SELECT 1;SELECT 2;", false},
        {"SELECT 1; /* c */ DROP TABLE t", false},
        {"SELECT 1; garbage", false},
        {"INSERT INTO t (id) VALUES ('x'); DROP TABLE t", false},
    };
    for (const auto& c : cases) {
        auto stmt = conn_->prepare(c.sql);
        EXPECT_EQ(stmt.has_value(), c.accepted) << c.sql;
        if (!stmt) {
            EXPECT_EQ(stmt.error(), db::kMultipleStatements) << c.sql;
        }
        auto ran = conn_->execute(c.sql);
        EXPECT_EQ(ran.has_value(), c.accepted) << c.sql;
    }
    // Nothing of a refused text ran: the row was not inserted and the table is still there.
    EXPECT_EQ(dbtest::scalar(*conn_, "SELECT count(*) FROM t"), "0");
    // White space alone is no statement at all.
    auto empty = conn_->prepare("  -- nothing\n");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "not an SQL statement");
}

TEST_F(SqliteTest, KeptStatementsComeBackResetAndUnbound) {
    ASSERT_TRUE(conn_->execute("INSERT INTO t (id, n) VALUES ('a', 1), ('b', 2)"));
    const char* sql = "SELECT n FROM t WHERE id = ?1";
    {
        auto stmt = conn_->prepare_cached(sql);
        ASSERT_TRUE(stmt) << stmt.error();
        ASSERT_TRUE(stmt->bind_text(1, "a"));
        ASSERT_TRUE(*stmt->step());  // left mid-way: the cache resets it
        EXPECT_EQ(conn_->cached_statement_count(), 0u);
    }
    EXPECT_EQ(conn_->cached_statement_count(), 1u);
    {
        auto again = conn_->prepare_cached(sql);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->sql(), sql);
        EXPECT_FALSE(*again->step());  // the old binding is gone: NULL matches nothing
        again->reset();
        // The same text twice at once: two statements, each with its own values.
        auto second = conn_->prepare_cached(sql);
        ASSERT_TRUE(second);
        ASSERT_TRUE(again->bind_text(1, "a"));
        ASSERT_TRUE(second->bind_text(1, "b"));
        ASSERT_TRUE(*again->step());
        ASSERT_TRUE(*second->step());
        EXPECT_EQ(again->column_int64(0), 1);
        EXPECT_EQ(second->column_int64(0), 2);
    }
    EXPECT_EQ(conn_->cached_statement_count(), 1u);

    // A kept statement follows schema changes.
    ASSERT_TRUE(conn_->execute_batch("DROP TABLE t; CREATE TABLE t (id TEXT, n INTEGER); INSERT INTO t VALUES ('a', 9)"));
    {
        auto stmt = conn_->prepare_cached(sql);
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_text(1, "a"));
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(stmt->column_int64(0), 9);
    }

    // A bounded number of texts is kept; a refused text is never kept.
    for (std::size_t i = 0; i < db::kCachedStatements + 10; ++i) {
        ASSERT_TRUE(conn_->prepare_cached("SELECT " + std::to_string(i)));
    }
    EXPECT_EQ(conn_->cached_statement_count(), db::kCachedStatements);
    EXPECT_FALSE(conn_->prepare_cached("SELECT 1; DROP TABLE t"));
    EXPECT_EQ(dbtest::scalar(*conn_, "SELECT count(*) FROM t"), "1");

    // A statement that outlives its connection is finalized on its own.
    auto orphan = conn_->prepare_cached(sql);
    ASSERT_TRUE(orphan);
    conn_.reset();
    ASSERT_TRUE(orphan->bind_text(1, "a"));
}

TEST_F(SqliteTest, BindsAndReadsEveryType) {
    ASSERT_TRUE(conn_->execute("INSERT INTO t (id, n, r, b) VALUES (?1, ?2, ?3, ?4)",
                               {db::Value(std::string("it's")), db::Value(std::int64_t{4294967301}), db::Value(2.5),
                                db::Value(db::Blob{0, 1, 255})}));
    ASSERT_TRUE(conn_->execute("INSERT INTO t (id, n) VALUES (?1, ?2)", {db::Value(std::string("null")), db::Value(nullptr)}));
    auto stmt = conn_->prepare("SELECT id, n, r, b FROM t ORDER BY rowid");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_text(0), "it's");
    EXPECT_EQ(stmt->column_int64(1), 4294967301);
    EXPECT_EQ(stmt->column_int32(1), 5);  // the low 32 bits
    EXPECT_EQ(stmt->column_double(2), 2.5);
    EXPECT_EQ(stmt->column_blob(3), (db::Blob{0, 1, 255}));
    EXPECT_EQ(stmt->column_type(3), db::ColumnType::Binary);
    ASSERT_TRUE(*stmt->step());
    EXPECT_TRUE(stmt->is_null(1));
    EXPECT_FALSE(*stmt->step());
}

TEST_F(SqliteTest, TableColumnsFollowSchemaChanges) {
    auto before = conn_->table_columns("t");
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (std::vector<std::string>{"id", "n", "r", "b"}));
    ASSERT_TRUE(conn_->execute_batch("ALTER TABLE t ADD COLUMN extra TEXT"));
    auto after = conn_->table_columns("t");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->back(), "extra");

    auto missing = conn_->table_columns("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such table: nope");
}

TEST(SqliteOpen, UnopenableFileGivesSqlitesMessage) {
    testkit::TempDir temp;
    auto opened = db::Connection::open(temp / "no-such-folder" / "store.sqlite");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "unable to open database file");
}

}  // namespace
