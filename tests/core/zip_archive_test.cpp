// Zip archives: packing (each folder once, stored, named from the folder's own name), back through
// the checked unpacker, and lossy UTF-8 names. The unpacker's own tests are zip_unpack_test.cpp.
#include "core/zip_archive.h"
#include "core/zip_unpack.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <zip.h>

#include "kit/temp_dir.h"
#include "core/whole_file.h"
#include "core/unicode_case.h"

namespace {

namespace fs = std::filesystem;

// Packs small trees with core::zip_directory and looks at the result through libzip itself, so
// that the packer is not judged by the project's own unpacker alone. list_zip returns the entries
// in archive order with name, content and compression method, and the tests compare these with
// what they put on disk. One test also unpacks its archive again, and the last one checks
// core::lossy_utf8.
struct Listed {
    std::string name;
    std::string content;
    zip_uint16_t method;
};

std::vector<Listed> list_zip(const fs::path& path) {
    std::vector<Listed> out;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr);
    // The fatal ASSERT macros need a function returning void, so a failed open is recorded by
    // EXPECT and the list returned empty.
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        std::string content(st.size, '\0');
        // Folders and empty files have size 0 and nothing to read.
        if (st.size > 0) {
            zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            zip_fread(f, content.data(), st.size);
            zip_fclose(f);
        }
        // st.name points into memory of the archive, so it is copied into a string before
        // zip_discard frees it.
        out.push_back({st.name, content, st.comp_method});
    }
    zip_discard(archive);
    return out;
}

// A failed read gives a text that no test expects, so it shows up as an ordinary mismatch.
std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

TEST(ZipPack, WritesEachFolderOnceStoredAndNamedFromTheFoldersOwnName) {
    testkit::TempDir temp;
    const fs::path folder = temp / "F";
    fs::create_directories(folder / "a");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the packing starts.
    std::ofstream(folder / "a" / "b.txt") << "bee";
    ASSERT_TRUE(core::zip_directory(folder, temp / "out.zip"));
    const std::vector<Listed> entries = list_zip(temp / "out.zip");
    std::set<std::string> names;
    for (const Listed& e : entries) {
        // insert reports false for a name already in the set, which is how a folder written twice
        // would be noticed.
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"F/", "F/a/", "F/a/b.txt"}));
    // The set has lost the archive order, so the top folder coming first is checked on the list.
    EXPECT_EQ(entries.front().name, "F/");
    for (const Listed& e : entries) {
        if (e.name == "F/a/b.txt") {
            EXPECT_EQ(e.content, "bee");
        }
    }
    EXPECT_EQ(fs::status(temp / "out.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // And back: the unpacking gives the same tree below the target.
    ASSERT_TRUE(core::unpack_zip_checked(temp / "out.zip", temp / "T", {}));
    EXPECT_EQ(read_text(temp / "T" / "F" / "a" / "b.txt"), "bee");
}

TEST(ZipPack, PacksASingleFileAsOneEntryAndReportsAMissingSource) {
    testkit::TempDir temp;
    std::ofstream(temp / "one.txt") << "1";
    ASSERT_TRUE(core::zip_directory(temp / "one.txt", temp / "one.zip"));
    const auto entries = list_zip(temp / "one.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "one.txt");
    EXPECT_EQ(entries[0].content, "1");
    EXPECT_FALSE(core::zip_directory(temp / "absent", temp / "absent.zip"));
    // A failed packing leaves no archive behind.
    EXPECT_FALSE(fs::exists(temp / "absent.zip"));
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    EXPECT_EQ(core::lossy_utf8("plain"), "plain");
    EXPECT_EQ(core::lossy_utf8("ü"), "ü");
    EXPECT_EQ(core::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
