// The backup before an update, the old-data migration and the clean-up of the update folder, on
// real folders and a real store with a writer running.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/time_format.h"
#include "db/sqlite.h"
#include "handlers/update/data_backup.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "main/product_hooks.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(UpdateBackup, CopiesTheLiveStoreWholeAndALinkLoopOnceWithItsManifest) {
    testkit::TempDir temp;
    const fs::path data = temp.path() / "data";
    fs::create_directories(data / "db");
    fs::create_directories(data / "user/a");
    testkit::write_file(data / "user/a/note.txt", "note");
    fs::create_directory_symlink("..", data / "user/a/loop");
    testkit::write_file(data / "db/other.txt", "other");

    db::Connection store = db::Connection::open(data / "db/database.sqlite").value();
    ASSERT_TRUE(store.execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(v TEXT);"));
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(store.execute("INSERT INTO t VALUES (?)", {std::string(100, 'r')}));
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        db::Connection more = db::Connection::open(data / "db/database.sqlite").value();
        (void)more.set_busy_timeout(5000);
        while (!stop) (void)more.execute("INSERT INTO t VALUES (?)", {std::string(100, 'w')});
    });
    const core::Result<fs::path> backup = handlers::update::backup_user_data(data);
    stop = true;
    writer.join();
    ASSERT_TRUE(backup) << backup.error();

    EXPECT_EQ(backup->parent_path(), data / "backups");
    EXPECT_TRUE(backup->filename().string().starts_with("pre_update_backup_"));
    EXPECT_EQ(backup->filename().string().size(), std::string("pre_update_backup_20261218_091500").size());
    const std::vector<std::string> manifest = lines_of(testkit::read_file(*backup / "backup_manifest.txt"));
    ASSERT_EQ(manifest.size(), 3u);
    EXPECT_TRUE(manifest[0].starts_with("Backup created: 20")) << manifest[0];
    EXPECT_TRUE(manifest[0].ends_with("+00:00")) << manifest[0];
    EXPECT_EQ(manifest[1], "App version: 1.5.212");
    EXPECT_EQ(manifest[2], "Directories backed up: 2");

    EXPECT_FALSE(fs::exists(*backup / "db/database.sqlite-wal"));
    EXPECT_EQ(testkit::read_file(*backup / "db/other.txt"), "other");
    db::Connection copy = db::Connection::open(*backup / "db/database.sqlite").value();
    auto check = copy.prepare("PRAGMA integrity_check").value();
    ASSERT_TRUE(check.step().value());
    EXPECT_EQ(check.column_text(0), "ok");
    auto count = copy.prepare("SELECT count(*) FROM t WHERE v LIKE 'r%'").value();
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 500);

    EXPECT_EQ(testkit::read_file(*backup / "user/a/note.txt"), "note");
    EXPECT_TRUE(fs::is_directory(*backup / "user/a/loop"));
    EXPECT_TRUE(fs::is_empty(*backup / "user/a/loop"));

    testkit::TempDir empty;
    EXPECT_EQ(handlers::update::backup_user_data(empty.path()).error(), "No directories were backed up");
}

class HousekeepingTest : public ::testing::Test {
protected:
    testkit::TestApp app_;
    fs::path parent() const { return app_.data_dir().parent_path(); }
};

TEST_F(HousekeepingTest, MigratesOnlyFoldersTheCurrentDataLacksAndRenamesFormerFolders) {
    const std::string suffix = "_migrated_" + core::format_time(std::chrono::system_clock::now(), "%Y%m%d", core::Zone::Utc);
    const fs::path current = app_.data_dir();
    fs::remove_all(current / "user");
    fs::remove_all(current / "projects");

    // Nothing to migrate yet.
    EXPECT_EQ(app_.invoke("migrate_old_app_data").value(), "No old app data found to migrate");

    // The first former folder holds only `user`; the second only folders the current data has by then.
    testkit::write_file(parent() / "com.duzive.app/user/old.txt", "old");
    fs::create_directories(parent() / "duzive.app/user");
    fs::create_directories(parent() / "duzive.app/db");
    EXPECT_EQ(app_.invoke("migrate_old_app_data").value(), "Successfully migrated data from old app version");
    EXPECT_EQ(testkit::read_file(current / "user/old.txt"), "old");
    EXPECT_FALSE(fs::exists(parent() / "com.duzive.app"));
    EXPECT_TRUE(fs::exists(parent() / ("com.duzive.app" + suffix) / "user/old.txt"));
    EXPECT_TRUE(fs::exists(parent() / ("duzive.app" + suffix)));
    EXPECT_FALSE(fs::exists(current / "projects"));

    // A former folder whose folders all exist already keeps its name.
    fs::create_directories(current / "projects");
    for (const char* name : {"projects", "db", "user"}) fs::create_directories(parent() / "app.duzive.app" / name);
    EXPECT_EQ(app_.invoke("migrate_old_app_data").value(), "No old app data found to migrate");
    EXPECT_TRUE(fs::exists(parent() / "app.duzive.app"));
}

TEST_F(HousekeepingTest, CleansTheUpdateFolderAndCountsTheMegabytesFreed) {
    const fs::path updates = app_.data_dir() / "updates";
    EXPECT_EQ(app_.invoke("cleanup_old_updates").value(), "No updates directory found");
    fs::create_directories(updates / "extracted/bin");
    fs::create_directories(updates / "kept");
    testkit::write_file(updates / "extracted/bin/DozezaViv", "x");
    for (const auto& [name, size] : {std::pair{"DozezaViv_1.tar.gz", 100u << 20}, std::pair{"DozezaViv_1.tar.gz.sig", 50u << 20}}) {
        std::ofstream(updates / name).close();
        fs::resize_file(updates / name, size);
    }
    EXPECT_EQ(app_.invoke("cleanup_old_updates").value(), "Cleanup complete: 2 files deleted, 150.00 MB freed");
    EXPECT_TRUE(fs::is_directory(updates / "extracted"));
    EXPECT_TRUE(fs::is_empty(updates / "extracted"));
    EXPECT_TRUE(fs::is_directory(updates / "kept"));
    EXPECT_FALSE(fs::exists(updates / "DozezaViv_1.tar.gz"));
}

TEST_F(HousekeepingTest, StartUpRunsBothJobsThroughTheOwnerHooks) {
    const app::OwnerHooks hooks = app::product_owner_hooks();
    ASSERT_TRUE(hooks.migrate_old_app_data);
    ASSERT_TRUE(hooks.cleanup_old_updates);
    platform::AppHandle handle(app_.shell());
    EXPECT_EQ(hooks.migrate_old_app_data(handle).value(), "No old app data found to migrate");
    EXPECT_EQ(hooks.cleanup_old_updates(handle).value(), "No updates directory found");
}

}  // namespace
