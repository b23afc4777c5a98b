// Paths stored in rows or listed by the page are resolved into their folder of the data directory
// before a file is read, packed or deleted through them.
#include "db/data_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Builds small directory trees with files and symlinks, then checks which stored paths the db
// functions resolve or delete. resolve_stored_path_in and remove_stored_file_in are confined to a
// folder the caller names, while resolve_content_path gets no folder and judges by the path
// itself. A refusal quotes the stored text unchanged. Each test has its own temp directory, and
// the trees must exist before fs::canonical is called on them.
TEST(StoredPaths, OnlyPathsThatStayInsideTheDataDirectoryResolve) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    testkit::write_file(data / "user/images/a.png", "a");
    testkit::write_file(temp / "secret.txt", "secret");
    fs::create_symlink(temp / "secret.txt", data / "user/images/escape.png");
    // Points at the parent of the data directory, so user/up/secret.txt reads like an inner path
    // but ends at temp/secret.txt.
    fs::create_directory_symlink(temp.path(), data / "user/up");
    // Resolved paths come back with symlinks followed, so the expected ones start from the
    // canonical root; otherwise a temp directory that is itself reached through a link would fail
    // the comparison.
    const fs::path root = fs::canonical(data);

    // Relative and absolute forms of a path give the same result, and a file that does not exist
    // yet still resolves. "user/images/.." reduces to the folder itself and is refused. The last
    // text is built with an explicit length because a plain literal would end at the NUL and
    // become the accepted first case.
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
        {std::string("user/images/a.png\0/x", 21), ""},
    };
    for (const auto& c : cases) {
        auto resolved = db::resolve_stored_path_in(data, "user", c.stored);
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
    EXPECT_TRUE(db::remove_stored_file_in(data, "user", "user/a.png"));
    EXPECT_FALSE(fs::exists(data / "user/a.png"));
    // The file went with the first call; a second one still succeeds, so a removal can be
    // repeated.
    EXPECT_TRUE(db::remove_stored_file_in(data, "user", "user/a.png"));
    // A folder that still holds a file is not emptied on the way: the removal fails and b.png
    // stays.
    auto folder = db::remove_stored_file_in(data, "user", "user/full");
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

    // The folder argument is checked as well as the path: one that climbs out and back in
    // ("../data/user"), an absolute one and an empty one are refused even for a.png, which
    // "user/images" allows. The folder does not count as lying inside itself.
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

    // Deleting is held to the same folder as resolving, so the refused file must still be there.
    ASSERT_FALSE(db::remove_stored_file_in(data, "user/images", "db/database.sqlite"));
    EXPECT_TRUE(fs::exists(data / "db/database.sqlite"));
    EXPECT_TRUE(db::remove_stored_file_in(data, "user/images", "user/images/a.png"));
    EXPECT_FALSE(fs::exists(root / "user/images/a.png"));
}

TEST(StoredPaths, AContentPathNamesOnlyTheUsersFoldersNeverTheAppsOwnFiles) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    // All of these exist on disk, so a refusal below cannot come from a missing file.
    for (const char* file : {"user/images/a.png", "projects/p1/assets/b.png", "memory/m/c.png", "db/database.sqlite",
                             "app.db", "secure_sso_session.json", "data/components/x.png", "temp/t.bin"}) {
        testkit::write_file(data / file, "x");
    }
    fs::create_directory_symlink(data / "db", data / "user/db-link");
    const fs::path root = fs::canonical(data);

    // The first folder after resolving decides: "user/../db" and the link user/db-link both lead
    // into db and are refused. A content folder's bare name is refused too. The length 18 keeps
    // one NUL after the 17 characters of an accepted path.
    const struct {
        std::string stored;
        bool allowed;
    } cases[] = {
        {"user/images/a.png", true},
        {"projects/p1/assets/b.png", true},
        {(data / "memory/m/c.png").string(), true},
        {"db/database.sqlite", false},
        {(data / "db/database.sqlite").string(), false},
        {"./db/database.sqlite", false},
        {"user/../db/database.sqlite", false},
        {"user/db-link/database.sqlite", false},
        {"app.db", false},
        {"secure_sso_session.json", false},
        {"data/components/x.png", false},
        {"temp/t.bin", true},  // the page writes a file there to read or convert it next
        {"user", false},
        {std::string("user/images/a.png\0", 18), false},
    };
    for (const auto& c : cases) {
        auto resolved = db::resolve_content_path(data, c.stored);
        EXPECT_EQ(resolved.has_value(), c.allowed) << c.stored;
        if (!resolved) {
            EXPECT_EQ(resolved.error(), "Path outside the data directory: " + c.stored);
        }
    }

    // A link standing in for a content folder does not make what it points to content.
    fs::remove_all(data / "memory");
    // The real folder has to be gone first, since a link cannot be created under a name already in
    // use.
    fs::create_directory_symlink(data / "db", data / "memory");
    EXPECT_FALSE(db::resolve_content_path(data, "memory/database.sqlite"));
    EXPECT_TRUE(fs::exists(root / "db/database.sqlite"));
}

}  // namespace
