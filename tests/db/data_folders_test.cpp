// Removing a feature's folder with everything in it, never beyond the feature's folder; ids as
// folder names; and the trimming and cutting of stored text fields.
#include "db/data_folders.h"
#include "db/field_text.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Deletes trees below a feature folder through db::remove_stored_tree_in and checks that
// neighbouring files survive, including those reached through symlinks. The other tests cover the
// id check before an id becomes a folder name, and the text helpers, which count in characters
// rather than bytes. The deletion test runs in steps on one tree, so its later checks rely on what
// the earlier calls left behind.
TEST(DataFoldersTest, RemovesATreeInsideTheFeatureFolderOnly) {
    testkit::TempDir temp;
    const fs::path data = temp.path() / "data";
    testkit::write_file(data / "feature/a/b/c.txt", "x");
    testkit::write_file(data / "feature/keep.txt", "keep");
    testkit::write_file(data / "other/precious.txt", "precious");
    testkit::write_file(temp.path() / "outside/precious.txt", "precious");
    fs::create_symlink(temp.path() / "outside", data / "feature/link_out");
    fs::create_symlink(data / "other", data / "feature/link_in");

    // Removing a folder that is not there counts as success, while the feature folder itself may
    // not be removed.
    const struct {
        const char* stored;
        bool removed;
    } cases[] = {
        {"feature/../other", false}, {"feature", false}, {"other", false}, {"", false},
        {"feature/link_out", false},  // its target lies outside: refused
        {"feature/link_in", false},   // its target is another feature's folder: refused
        {"feature/a", true},
        {"feature/missing", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::remove_stored_tree_in(data, "feature", c.stored).has_value(), c.removed) << c.stored;
    }
    EXPECT_FALSE(fs::exists(data / "feature/a"));
    EXPECT_EQ(testkit::read_file(data / "feature/keep.txt"), "keep");
    EXPECT_EQ(testkit::read_file(data / "other/precious.txt"), "precious");
    EXPECT_EQ(testkit::read_file(temp.path() / "outside/precious.txt"), "precious");

    // A link whose target lies inside the folder is removed as a link; its target stays.
    testkit::write_file(data / "feature/target/t.txt", "t");
    fs::create_symlink(data / "feature/target", data / "feature/alias");
    ASSERT_TRUE(db::remove_stored_tree_in(data, "feature", "feature/alias"));
    // symlink_status looks at the link itself. A plain exists() follows it and would also be false
    // for a leftover link whose target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "feature/alias")));
    EXPECT_EQ(testkit::read_file(data / "feature/target/t.txt"), "t");
}

TEST(DataFoldersTest, OnlyUuidsBecomeFolderNames) {
    EXPECT_EQ(*db::folder_name_for_id("1b4e28ba-2fa1-4d2e-883f-0016d3cca427", "sheet id"), "1b4e28ba-2fa1-4d2e-883f-0016d3cca427");
    // A valid id with "/.." appended is refused, as is its first group alone: the whole text has
    // to be a UUID.
    for (const char* id : {"", "..", "../x", "1b4e28ba-2fa1-4d2e-883f-0016d3cca427/..", "a/b", "1b4e28ba"}) {
        EXPECT_EQ(db::folder_name_for_id(id, "sheet id").error(), "Invalid sheet id: " + std::string(id)) << id;
    }
}

TEST(FieldTextTest, TrimsUnicodeWhiteSpaceAndCutsWholeCharacters) {
    // The bytes E2 80 begin several Unicode spaces, such as U+2003 (E2 80 83), but without the
    // third byte they are kept.
    const struct {
        std::string in;
        std::string trimmed;
        std::string end_trimmed;
    } cases[] = {
        {"  a b  ", "a b", "  a b"},
        {"\t\r\n", "", ""},
        {"\u3000name\u00a0", "name", "\u3000name"},
        {"\u2003", "", ""},
        {"\xC3\xA9 ", "\xC3\xA9", "\xC3\xA9"},
        {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},  // a cut-off character is not white space
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::trim_white_space(c.in), c.trimmed) << c.in;
        EXPECT_EQ(db::trim_end_white_space(c.in), c.end_trimmed) << c.in;
    }
    // A text that is blank after trimming becomes absent, just like one that was absent before.
    EXPECT_EQ(db::trimmed_or_absent(std::string(" ")), std::nullopt);
    EXPECT_EQ(db::trimmed_or_absent(std::nullopt), std::nullopt);
    EXPECT_EQ(db::trimmed_or_absent(std::string(" R1 ")), "R1");
    // The limit 3 counts characters: one, two and four bytes make 7 bytes kept, and z is dropped.
    EXPECT_EQ(db::utf8_prefix("a\xC3\xA9\xF0\x9F\x98\x80z", 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(db::utf8_prefix("abc", 10), "abc");
    EXPECT_EQ(db::utf8_prefix("abc", 0), "");
}

}  // namespace
