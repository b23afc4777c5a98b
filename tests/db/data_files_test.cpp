// Paths stored in rows are resolved under the data directory before a file is deleted through them.
#include "db/data_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(StoredPaths, OnlyPathsThatStayInsideTheDataDirectoryResolve) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    testkit::write_file(data / "user/images/a.png", "a");
    testkit::write_file(temp / "secret.txt", "secret");
    fs::create_symlink(temp / "secret.txt", data / "user/images/escape.png");
    fs::create_directory_symlink(temp.path(), data / "user/up");
    const fs::path root = fs::canonical(data);

    const struct {
        std::string stored;
        std::string resolved;  // empty: refused
    } cases[] = {
        {"user/images/a.png", (root / "user/images/a.png").string()},
        {(data / "user/images/a.png").string(), (root / "user/images/a.png").string()},
        {"user/images/not-yet.png", (root / "user/images/not-yet.png").string()},
        {"user/./images/a.png", (root / "user/images/a.png").string()},
        {"", ""},
        {".", ""},
        {"user/../../secret.txt", ""},
        {"user/images/..", ""},
        {(temp / "secret.txt").string(), ""},
        {"/etc/passwd", ""},
        {"user/images/escape.png", ""},
        {"user/up/secret.txt", ""},
    };
    for (const auto& c : cases) {
        auto resolved = db::resolve_stored_path(data, c.stored);
        if (c.resolved.empty()) {
            ASSERT_FALSE(resolved) << c.stored << " -> " << resolved->string();
            EXPECT_EQ(resolved.error(), "Path outside the data directory: " + c.stored);
        } else {
            ASSERT_TRUE(resolved) << c.stored << ": " << resolved.error();
            EXPECT_EQ(resolved->string(), c.resolved) << c.stored;
        }
    }
}

TEST(StoredPaths, RemovingAFileThatIsGoneIsNoFailure) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    testkit::write_file(data / "user/a.png", "a");
    testkit::write_file(data / "user/full/b.png", "b");
    EXPECT_TRUE(db::remove_stored_file(data, "user/a.png"));
    EXPECT_FALSE(fs::exists(data / "user/a.png"));
    EXPECT_TRUE(db::remove_stored_file(data, "user/a.png"));
    auto folder = db::remove_stored_file(data, "user/full");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("Failed to remove ")) << folder.error();
    EXPECT_TRUE(fs::exists(data / "user/full/b.png"));
}

TEST(StoredPaths, AConfinedPathMustLieInsideItsOwnFolder) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    testkit::write_file(data / "user/images/a.png", "a");
    testkit::write_file(data / "user/images/documents/d.pdf", "d");
    testkit::write_file(data / "db/database.sqlite", "store");
    testkit::write_file(data / "key.bin", "key");
    const fs::path root = fs::canonical(data);

    const struct {
        std::string folder;
        std::string stored;
        bool allowed;
    } cases[] = {
        {"user/images", "user/images/a.png", true},
        {"user/images", (data / "user/images/documents/d.pdf").string(), true},
        {"user/images", "db/database.sqlite", false},
        {"user/images", "key.bin", false},
        {"user/images", "user/images", false},
        {"user/images", "user/images/../../db/database.sqlite", false},
        {"../data/user", "user/images/a.png", false},
        {"/", "user/images/a.png", false},
        {"", "user/images/a.png", false},
    };
    for (const auto& c : cases) {
        auto resolved = db::resolve_stored_path_in(data, c.folder, c.stored);
        EXPECT_EQ(resolved.has_value(), c.allowed) << c.folder << " / " << c.stored;
        if (!resolved) {
            EXPECT_EQ(resolved.error(), "Path outside the data directory: " + c.stored);
        }
    }

    ASSERT_FALSE(db::remove_stored_file_in(data, "user/images", "db/database.sqlite"));
    EXPECT_TRUE(fs::exists(data / "db/database.sqlite"));
    EXPECT_TRUE(db::remove_stored_file_in(data, "user/images", "user/images/a.png"));
    EXPECT_FALSE(fs::exists(root / "user/images/a.png"));
}

}  // namespace
