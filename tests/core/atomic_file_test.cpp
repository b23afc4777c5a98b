// Atomic file replacement: content, permission bits, and nothing left behind on failure.
#include "core/atomic_file.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/temp_dir.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Returns bare file names in directory order, which the system leaves unspecified, so a
// whole-vector comparison suits tests that expect a single entry.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    return out;
}

// The 0777 mask drops the file type and the setuid, setgid and sticky bits, so the result compares
// directly with an octal mode such as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(WriteFileAtomic, CreatesNewFilesPrivateWhateverTheUmask) {
    testkit::TempDir temp;
    // With a umask of 0 the system removes no permission bits, so a result of 0600 has to come
    // from the mode the writer itself asks for. The umask belongs to the whole process, hence the
    // saved value.
    const mode_t umask_before = ::umask(0);
    const fs::path target = temp / "settings.json";

    ASSERT_TRUE(write_file_atomic(target, std::string_view("{}")).has_value());
    ::umask(umask_before);
    EXPECT_EQ(testkit::read_file(target), "{}");
    EXPECT_EQ(mode_of(target), 0600);
    // A temporary file left beside the target would appear here as a second name.
    EXPECT_EQ(entries(temp.path()), std::vector<fs::path>{"settings.json"});
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsPermissionBits) {
    testkit::TempDir temp;
    const fs::path target = temp / "secret.bin";
    // Longer than the four new bytes, so an overwrite without truncation would leave a visible
    // tail.
    testkit::write_file(target, "old content that is longer");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

    const std::vector<uint8_t> bytes = {0x00, 0xff, 0x10, 0x00};
    ASSERT_TRUE(write_file_atomic(target, bytes).has_value());
    // The explicit length 4 is needed because a string built from the bare literal would end at
    // its first NUL byte.
    EXPECT_EQ(testkit::read_file(target), std::string("\x00\xff\x10\x00", 4));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries(temp.path()), std::vector<fs::path>{"secret.bin"});
}

TEST(WriteFileAtomic, FailsCleanlyInMissingFolder) {
    testkit::TempDir temp;
    const fs::path target = temp / "missing" / "file.txt";
    const Result<void> written = write_file_atomic(target, std::string_view("x"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Failed to write " + target.string() + ": No such file or directory");
    // The writer must not create the absent parent folder either.
    EXPECT_TRUE(entries(temp.path()).empty());
}

TEST(WriteFileAtomic, RemovesTempFileWhenRenameFails) {
    testkit::TempDir temp;
    const fs::path target = temp / "taken";
    fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
    const Result<void> written = write_file_atomic(target, std::string_view("x"));
    ASSERT_FALSE(written.has_value());
    // Compares the prefix alone, since the system's reason for refusing to replace a folder can
    // vary.
    EXPECT_TRUE(written.error().starts_with("Failed to write " + target.string() + ": ")) << written.error();
    EXPECT_EQ(entries(temp.path()), std::vector<fs::path>{"taken"});
}

TEST(WritePrivateFileAtomic, MakesNewAndReplacedFilesReadableByTheOwnerOnly) {
    testkit::TempDir temp;
    const fs::path fresh = temp / "session.json";
    ASSERT_TRUE(write_private_file_atomic(fresh, "{}").has_value());
    EXPECT_EQ(mode_of(fresh), 0600u);

    const fs::path open = temp / "was-open.json";
    testkit::write_file(open, "old");
    // Starts from 0777, so a replacement that carried over the old bits would fail the 0600 check.
    fs::permissions(open, fs::perms::all);
    ASSERT_TRUE(write_private_file_atomic(open, "new").has_value());
    EXPECT_EQ(testkit::read_file(open), "new");
    EXPECT_EQ(mode_of(open), 0600u);
    EXPECT_EQ(entries(temp.path()).size(), 2u);
}

}  // namespace
}  // namespace core
