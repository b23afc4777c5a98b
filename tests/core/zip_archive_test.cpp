// Zip archives: the entry path rules as a table (zip-slip names skipped, "assets_V6" removed),
// extraction of fixtures built here, links in the target, damaged archives, and packing.
#include "core/zip_archive.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <zip.h>

#include "kit/temp_dir.h"
#include "core/whole_file.h"
#include "core/unicode_case.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string content;  // ignored for names ending in "/"
};

// An archive with exactly these entry names, in this order.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const Entry& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            ASSERT_GE(zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << e.name;
            continue;
        }
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        ASSERT_GE(zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << e.name;
    }
    ASSERT_EQ(zip_close(archive), 0);
}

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
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        std::string content(st.size, '\0');
        if (st.size > 0) {
            zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            zip_fread(f, content.data(), st.size);
            zip_fclose(f);
        }
        out.push_back({st.name, content, st.comp_method});
    }
    zip_discard(archive);
    return out;
}

std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

TEST(ZipEntryPaths, SkipUnsafeNamesAndRemoveLeadingAssetsFolders) {
    struct Case {
        const char* name;
        std::optional<const char*> path;  // nothing: skipped
    };
    const Case cases[] = {
        {"images/a.png", "images/a.png"},
        {"assets_V6/images/a.png", "images/a.png"},
        {"assets_V6/assets_V6/b.txt", "b.txt"},
        {"x/assets_V6/c.txt", "x/assets_V6/c.txt"},
        {"./a/./b", "a/b"},
        {"a/../b", "b"},
        {"assets_V6/", ""},
        {"/etc/passwd", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"assets_V6/../../x", std::nullopt},
        {"assets_V6/../y", std::nullopt},  // inside the archive, but above the target once the prefix goes
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<fs::path> path = core::entry_target_path(c.name);
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->string(), *c.path);
        }
    }
}

TEST(ZipExtract, UnpacksFilesAndFoldersSkippingZipSlipEntriesWithTheirIndex) {
    testkit::TempDir temp;
    const fs::path archive = temp / "bundle.zip";
    make_zip(archive, {
                          {"assets_V6/", ""},
                          {"assets_V6/images/", ""},
                          {"assets_V6/images/a.png", "PNG"},
                          {"assets_V6/assets_V6/b.txt", "B"},
                          {"x/assets_V6/c.txt", "C"},
                          {"/etc/passwd", "evil"},
                          {"../x", "evil"},
                          {"assets_V6/../../x", "evil"},
                          {"assets_V6/../y", "evil"},
                          {"empty/", ""},
                      });
    const fs::path target = temp / "T";
    testing::internal::CaptureStdout();
    const auto written = core::extract_zip_to_dir(archive, target);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (std::vector<fs::path>{target / "images/a.png", target / "b.txt", target / "x/assets_V6/c.txt"}));
    EXPECT_EQ(read_text(target / "images/a.png"), "PNG");
    EXPECT_EQ(read_text(target / "x/assets_V6/c.txt"), "C");
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    for (int index : {5, 6, 7, 8}) {
        EXPECT_NE(out.find("Skipping file with invalid path at index " + std::to_string(index) + "\n"), std::string::npos)
            << out;
    }
    EXPECT_EQ(out.rfind("Opening zip file: " + archive.string() + "\nExtracting to target directory: " +
                            target.string() + "\n",
                        0),
              0u);
    EXPECT_NE(out.find("Extracting: " + (target / "images/a.png").string() + "\n"), std::string::npos);
    EXPECT_NE(out.find("Extraction complete. Extracted 3 files\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp / "x"));
    EXPECT_FALSE(fs::exists(temp / "y"));
}

TEST(ZipExtract, NeverWritesThroughALinkThatLeavesTheTarget) {
    testkit::TempDir temp;
    const fs::path target = temp / "T";
    fs::create_directories(target);
    fs::create_directories(temp / "outside");
    fs::create_directory_symlink(temp / "outside", target / "link");
    std::ofstream(temp / "victim.txt") << "keep";
    fs::create_symlink(temp / "victim.txt", target / "file-link");
    make_zip(temp / "a.zip", {{"link/planted.txt", "evil"}, {"file-link", "evil"}, {"ok.txt", "fine"}});
    testing::internal::CaptureStdout();
    const auto written = core::extract_zip_to_dir(temp / "a.zip", target);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, std::vector<fs::path>{target / "ok.txt"});
    EXPECT_FALSE(fs::exists(temp / "outside" / "planted.txt"));
    EXPECT_EQ(read_text(temp / "victim.txt"), "keep");
    EXPECT_NE(out.find("Skipping file with invalid path at index 0\n"), std::string::npos);
    EXPECT_NE(out.find("Skipping file with invalid path at index 1\n"), std::string::npos);
}

TEST(ZipExtract, ReportsArchivesThatCannotBeRead) {
    testkit::TempDir temp;
    std::ofstream(temp / "not.zip") << "this is not a zip archive";
    testing::internal::CaptureStdout();
    EXPECT_EQ(core::extract_zip_to_dir(temp / "not.zip", temp / "T").error(), "Not a zip archive");
    EXPECT_EQ(core::extract_zip_to_dir(temp / "absent.zip", temp / "T").error(), "No such file");
    testing::internal::GetCapturedStdout();
}

TEST(ZipPack, WritesEachFolderOnceStoredAndNamedFromTheFoldersOwnName) {
    testkit::TempDir temp;
    const fs::path folder = temp / "F";
    fs::create_directories(folder / "a");
    std::ofstream(folder / "a" / "b.txt") << "bee";
    ASSERT_TRUE(core::zip_directory(folder, temp / "out.zip"));
    const std::vector<Listed> entries = list_zip(temp / "out.zip");
    std::set<std::string> names;
    for (const Listed& e : entries) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"F/", "F/a/", "F/a/b.txt"}));
    EXPECT_EQ(entries.front().name, "F/");
    for (const Listed& e : entries) {
        if (e.name == "F/a/b.txt") {
            EXPECT_EQ(e.content, "bee");
        }
    }
    EXPECT_EQ(fs::status(temp / "out.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // And back: the extraction gives the same tree below the target.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(core::extract_zip_to_dir(temp / "out.zip", temp / "T"));
    testing::internal::GetCapturedStdout();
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
    EXPECT_FALSE(fs::exists(temp / "absent.zip"));
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    EXPECT_EQ(core::lossy_utf8("plain"), "plain");
    EXPECT_EQ(core::lossy_utf8("ü"), "ü");
    EXPECT_EQ(core::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
