// file_unzip_to_app_data through the dispatcher, with archives written by libzip in the test.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "handlers/content_test_support.h"
#include "handlers/import/bundle_builder.h"
#include "kit/scoped_env.h"
#include "core/whole_file.h"

namespace {

namespace fs = std::filesystem;
using bundle_test::file;
using bundle_test::folder;
using bundle_test::tree_of;
using bundle_test::ZipEntry;

class PlainUnzip : public handlers_test::ContentTest {
protected:
    fs::path place() {
        fs::create_directories(app.temp() / "a");
        return app.temp() / "a";
    }
    fs::path archive(const std::string& name, const std::vector<ZipEntry>& entries) {
        const fs::path path = place() / name;
        bundle_test::write_zip(path, entries);
        return path;
    }
    core::Result<core::Json> unzip(const fs::path& path) {
        return app.invoke("file_unzip_to_app_data", {{"zipFilePath", path.string()}});
    }
};

TEST_F(PlainUnzip, UnpacksNextToTheArchiveIntoAFolderNamedAfterIt) {
    const fs::path zip = archive("b.zip", {folder("c/"), file("c/d.txt", "dee"), folder("empty/"), file("top.txt", "t")});
    EXPECT_EQ(call("file_unzip_to_app_data", {{"zipFilePath", zip.string()}}), "hello");
    EXPECT_EQ(tree_of(place() / "b"), (std::vector<std::string>{"c", "c/d.txt", "empty", "top.txt"}));
    EXPECT_EQ(*core::read_whole_file(place() / "b" / "c" / "d.txt"), "dee");

    // Unpacking again replaces files of the same name; a link put in a file's place is replaced,
    // not followed.
    const fs::path outside = app.temp() / "outside.txt";
    { std::ofstream(outside) << "untouched"; }
    fs::remove(place() / "b" / "top.txt");
    fs::create_symlink(outside, place() / "b" / "top.txt");
    EXPECT_EQ(call("file_unzip_to_app_data", {{"zipFilePath", zip.string()}}), "hello");
    EXPECT_EQ(*core::read_whole_file(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(place() / "b" / "top.txt"));
    EXPECT_EQ(*core::read_whole_file(place() / "b" / "top.txt"), "t");
}

TEST_F(PlainUnzip, RefusesAHostileArchiveWholeBeforeWritingAnything) {
    struct Case {
        ZipEntry entry;
        std::string error;
    };
    const std::vector<Case> cases = {
        {file("../x.txt", "x"), "Invalid file path in archive"},
        {file("c/../../x.txt", "x"), "Invalid file path in archive"},
        {file("/tmp/x.txt", "x"), "Invalid file path in archive"},
        {file("..\\x.txt", "x"), "Invalid file path in archive"},
        {file("C:x.txt", "x"), "Invalid file path in archive"},
        {bundle_test::link("c/link", "/etc/passwd"), "Invalid file type in archive"},
        {ZipEntry{"c/device", "", S_IFCHR}, "Invalid file type in archive"},
        {ZipEntry{"c/pipe", "", S_IFIFO}, "Invalid file type in archive"},
    };
    for (const Case& c : cases) {
        const fs::path zip = archive("h.zip", {file("first.txt", "written first?"), c.entry});
        const core::Result<core::Json> answer = unzip(zip);
        ASSERT_FALSE(answer) << c.entry.name;
        EXPECT_EQ(answer.error(), c.error) << c.entry.name;
        EXPECT_EQ(tree_of(place() / "h"), std::vector<std::string>()) << c.entry.name;
        EXPECT_FALSE(fs::exists(app.temp() / "x.txt"));
    }
}

TEST_F(PlainUnzip, RefusesWhatItCannotOpenOrPlace) {
    const fs::path not_zip = place() / "notes.zip";
    { std::ofstream(not_zip) << "just text"; }
    const core::Result<core::Json> junk = unzip(not_zip);
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().starts_with("Failed to open zip archive: ")) << junk.error();

    const core::Result<core::Json> missing = unzip(place() / "missing.zip");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to open zip archive: ")) << missing.error();

    const fs::path no_extension = archive("pack", {file("a.txt", "a")});
    EXPECT_EQ(unzip(no_extension).error(), "Invalid zip file path");
    EXPECT_EQ(unzip(place() / "..").error(), "Invalid zip file path");

    // A link already in the folder is never passed through.
    const fs::path elsewhere = app.temp() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(place() / "l");
    fs::create_directory_symlink(elsewhere, place() / "l" / "c");
    const core::Result<core::Json> through_link = unzip(archive("l.zip", {file("c/d.txt", "d")}));
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(through_link.error().starts_with("Failed to create ")) << through_link.error();
    EXPECT_EQ(tree_of(elsewhere), std::vector<std::string>());
}

TEST_F(PlainUnzip, CapsTheUnpackedSize) {
    testkit::ScopedEnv cap("DOZEZAVIV_IMPORT_MAX_BYTES", "10");
    const fs::path small = archive("small.zip", {file("a.txt", "12345"), file("b.txt", "12345")});
    EXPECT_TRUE(unzip(small));
    const fs::path big = archive("big.zip", {file("a.txt", "12345"), file("b.txt", "123456")});
    EXPECT_EQ(unzip(big).error(), "Archive unpacks to more than 10 bytes");
    EXPECT_EQ(tree_of(place() / "big"), std::vector<std::string>());
}

TEST_F(PlainUnzip, CountsTheBytesWrittenSoAnArchiveLyingAboutItsSizeIsCappedToo) {
    testkit::ScopedEnv cap("DOZEZAVIV_IMPORT_MAX_BYTES", "100000");
    const fs::path zip = archive("liar.zip", {file("zeros.bin", std::string(1 << 20, '\0'))});
    // Declare 10 bytes in the local header and in the central directory.
    std::string bytes = *core::read_whole_file(zip);
    ASSERT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    for (const std::size_t at : {std::size_t{22}, central + 24}) bytes.replace(at, 4, std::string("\x0a\0\0\0", 4));
    { std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes; }

    EXPECT_EQ(unzip(zip).error(), "Archive unpacks to more than 100000 bytes");
    EXPECT_EQ(tree_of(place() / "liar"), std::vector<std::string>());
}

TEST_F(PlainUnzip, RefusesTwoEntriesNamingOnePlaceBeforeWritingAnything) {
    const std::vector<std::pair<ZipEntry, ZipEntry>> cases = {
        {file("c/d.txt", "1"), file("c\\d.txt", "2")},
        {file("c/d.txt", "1"), file("./c/d.txt", "2")},
        {file("c/d.txt", "1"), file("c//d.txt", "2")},
        {folder("c/"), file("c", "a file where a folder is")},
    };
    for (const auto& [first, second] : cases) {
        const fs::path zip = archive("t.zip", {file("first.txt", "written first?"), first, second});
        const core::Result<core::Json> answer = unzip(zip);
        ASSERT_FALSE(answer) << second.name;
        EXPECT_EQ(answer.error(), "Duplicate entry in archive: " + second.name);
        EXPECT_EQ(tree_of(place() / "t"), std::vector<std::string>()) << second.name;
    }
}

}  // namespace
