// The start-up open of the store: its stage lines, its pool of one, and the texts it stops with.
#include "db/store.h"

#include <gtest/gtest.h>

#include "db/migrations.h"
#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

class StartupStoreTest : public testkit::DataDirTest {
protected:
    core::Result<std::shared_ptr<db::Pool>> open() {
        lines_.clear();
        return db::open_startup_store(data_dir(), [this](std::string_view line) { lines_.emplace_back(line); });
    }

    std::vector<std::string> expected_lines() const {
        const auto dir = data_dir().string();
        return {
            "stage: app_dir = \"" + dir + "\"",
            "stage: db_dir created = \"" + dir + "/db\"",
            "stage: db_path = " + dir + "/db/database.sqlite",
            "stage: connecting sqlite",
            "stage: sqlite connected",
            "stage: running pending migrations",
            "stage: migrations done",
            "stage: creating pool",
            "stage: pool ready",
        };
    }

    std::vector<std::string> lines_;
};

TEST_F(StartupStoreTest, NewDataDirectoryIsMigratedAndAgainLogsTheSameLines) {
    auto pool = open();
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ(lines_, expected_lines());
    EXPECT_EQ((*pool)->max_size(), 1u);
    EXPECT_EQ((*pool)->path(), (data_dir() / "db" / "database.sqlite").string());
    {
        auto conn = (*pool)->get();
        ASSERT_TRUE(conn);
        EXPECT_EQ(db::applied_versions(conn->get())->size(), 27u);
        EXPECT_EQ(dbtest::scalar(conn->get(), "PRAGMA foreign_keys"), "1");
        EXPECT_EQ(dbtest::scalar(conn->get(), "PRAGMA busy_timeout"), "30000");
        // No pragmas of the process-wide pool here: the file keeps its rollback journal.
        EXPECT_EQ(dbtest::scalar(conn->get(), "PRAGMA journal_mode"), "delete");
    }

    auto again = open();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(lines_, expected_lines());
}

TEST_F(StartupStoreTest, FileNamedDbStopsWithTheDirectoryError) {
    testkit::write_file(data_dir() / "db", "not a folder");
    auto pool = open();
    ASSERT_FALSE(pool);
    EXPECT_TRUE(pool.error().starts_with("Failed to create db directory: ")) << pool.error();
    EXPECT_GT(pool.error().size(), std::string("Failed to create db directory: ").size());
    EXPECT_EQ(lines_, std::vector<std::string>{expected_lines().front()});
}

TEST_F(StartupStoreTest, StoreThatIsNotADatabaseStopsAtTheMigrations) {
    testkit::write_file(data_dir() / "db" / "database.sqlite", std::string(4096, 'x'));
    auto pool = open();
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error(), "Failed to run migrations: file is not a database");
    const auto expected = expected_lines();
    EXPECT_EQ(lines_, std::vector<std::string>(expected.begin(), expected.begin() + 6));
}

TEST_F(StartupStoreTest, StoreFileThatCannotBeOpenedStopsAtTheConnection) {
    std::filesystem::create_directories(data_dir() / "db" / "database.sqlite");
    auto pool = open();
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error(), "Failed to connect to database: unable to open database file");
    const auto expected = expected_lines();
    EXPECT_EQ(lines_, std::vector<std::string>(expected.begin(), expected.begin() + 4));
}

}  // namespace
