// The checked zip unpacker: the one entry name rule as a table, unsafe entries skipped or
// refused, duplicates, caps on declared and counted bytes, links already in the target, damaged
// archives, and the caller's writer and words.
#include "core/zip_unpack.h"

#include <algorithm>
#include <array>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "core/whole_file.h"
#include "kit/temp_dir.h"
#include "kit/zip_sizes.h"

namespace {

namespace fs = std::filesystem;

// Builds archives with make_zip, unpacks them with core::unpack_zip_checked and compares the
// returned paths or error text with what is then on disk. Entries can carry names, file types and
// repeated names that an ordinary packer would not produce. Archive and target sit side by side in
// a temporary folder, so a file that leaves the target can be looked for next to it. Default
// options refuse the whole archive on an unsafe entry, while those from skipping() pass over it.
struct Entry {
    std::string name;     // a name ending in "/" is a folder entry
    std::string content;  // ignored for folders; a link's target
    mode_t kind = S_IFREG;
    mode_t mode = 0644;  // the permission bits recorded for Unix
};

// Zip archives made on Unix store a link as an entry whose content is the target path; the type
// bits in the attributes are what make it a link.
Entry link(std::string name, std::string target) { return {std::move(name), std::move(target), S_IFLNK}; }

// An archive with exactly these entry names, in this order (the same name twice too).
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // In a helper, ASSERT returns from the helper alone: the calling test is marked as failed but
    // runs on.
    ASSERT_NE(archive, nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // libzip will not add a name it holds already: such an entry is added under a stand-in
        // name and renamed in the central directory afterwards.
        const bool again = std::any_of(entries.begin(), entries.begin() + static_cast<long>(i),
                                       [&](const Entry& earlier) { return earlier.name == e.name; });
        const std::string added = again ? "stand-in-" + std::to_string(i) : e.name;
        zip_int64_t index = -1;
        // The empty check comes first because back() on an empty string is undefined.
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(archive, added.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 tells libzip not to free the buffer. The content is read when zip_close
            // runs, so entries must live until then, and it does, being the caller's.
            zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
            index = zip_file_add(archive, added.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << e.name;
        // The upper 16 bits of the external attributes hold the Unix mode: a regular file with
        // 0644 is 0100644, or 0x81A4, and is stored as 0x81A40000. Folder rows keep the default
        // S_IFREG too, so their trailing slash is what marks them as folders.
        const auto mode = static_cast<zip_uint32_t>(e.kind | e.mode);
        ASSERT_EQ(
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16),
            0);
    }
    // libzip writes the file here, so the renaming below has to come after it.
    ASSERT_EQ(zip_close(archive), 0);
    // Rename the stand-ins in place: same length names keep every offset.
    std::string bytes = core::read_whole_file(path).value();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string stand_in = "stand-in-" + std::to_string(i);
        if (bytes.find(stand_in) == std::string::npos) continue;
        ASSERT_EQ(stand_in.size(), entries[i].name.size()) << "a repeated name must be " << stand_in.size() << " long";
        // A name is stored in the local header and again in the central directory, so both places
        // are replaced. The checksum of an entry covers its content and not its name, so it stays
        // right.
        for (std::size_t at = bytes.find(stand_in); at != std::string::npos; at = bytes.find(stand_in, at)) {
            bytes.replace(at, stand_in.size(), entries[i].name);
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

// Everything below `folder`, as sorted relative paths.
std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // Errors go to ec and do not throw: for a folder that does not exist the loop ends at once and
    // the list is empty.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().lexically_relative(folder).string());
    }
    // Directory iteration has no fixed order, so the list is sorted before tests compare it.
    std::sort(out.begin(), out.end());
    return out;
}

// Without an argument no leading folder is named. The limits and the writer keep their defaults.
core::UnpackOptions skipping(std::string_view drop = {}) {
    core::UnpackOptions options;
    options.unsafe = core::UnsafeEntries::kSkip;
    options.drop_leading_folder = drop;
    return options;
}

TEST(CheckedEntryPath, OneRuleForEverySeparatorAndEveryCaller) {
    struct Case {
        std::string name;
        std::optional<std::string> path;  // nothing: refused
    };
    // A backslash separates like a slash, so it cannot hide a parent step. A name with .. is
    // refused even where it would stay inside, as in a/../b. The name ./ is accepted and gives an
    // empty path, while the empty name is refused.
    const std::vector<Case> cases = {
        {"a/b.txt", "a/b.txt"},
        {"./a//b.txt", "a/b.txt"},
        {"a\\b.txt", "a/b.txt"},
        {"./a/./b", "a/b"},
        {"assets/", "assets"},
        {"x/assets_V6/c.txt", "x/assets_V6/c.txt"},
        {"./", ""},
        {"", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"/a", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\a", std::nullopt},
        {"C:/a", std::nullopt},
        {"C:x.txt", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/../../x", std::nullopt},
        {"assets_V6/../y", std::nullopt},
        {"..\\x.txt", std::nullopt},
        {"a\\..\\b", std::nullopt},
        {"a/..\\..", std::nullopt},
        {"a/..\\..\\b", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = core::checked_entry_path(c.name);
        // Comparing optionals keeps the accepted empty path of ./ apart from a refusal.
        EXPECT_EQ(got ? std::optional<std::string>(got->generic_string()) : std::nullopt, c.path) << c.name;
    }
}

TEST(ZipUnpack, SkipsUnsafeEntriesWithTheirIndexAndDropsTheLeadingFolder) {
    testkit::TempDir temp;
    const fs::path archive = temp / "bundle.zip";
    // The entries count from 0, so the ones to be skipped are 5 to 10. Entry 3 has the dropped
    // folder twice and lands at b.txt, so the dropping repeats; entry 4 keeps its assets_V6
    // because it is not in front. Entry 10 is a file with nothing left of its name.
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
                          link("assets_V6/l.png", "/etc/passwd"),
                          {"assets_V6", "a file that is only the dropped folder"},
                          {"empty/", ""},
                      });
    const fs::path target = temp / "T";
    testing::internal::CaptureStdout();
    const auto written = core::unpack_zip_checked(archive, target, skipping("assets_V6"));
    // The capture ends before the first ASSERT; an early return in between would leave standard
    // output redirected for later tests.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error();
    // The result lists files in archive order and leaves out the folders, though the folder empty
    // is created.
    EXPECT_EQ(*written,
              (std::vector<fs::path>{target / "images/a.png", target / "b.txt", target / "x/assets_V6/c.txt"}));
    EXPECT_EQ(read_text(target / "images/a.png"), "PNG");
    EXPECT_EQ(read_text(target / "x/assets_V6/c.txt"), "C");
    EXPECT_EQ(tree_of(target), (std::vector<std::string>{"b.txt", "empty", "images", "images/a.png", "x", "x/assets_V6",
                                                         "x/assets_V6/c.txt"}));
    for (int index : {5, 6, 7, 8, 9, 10}) {
        // The newline closes the number, so index 5 could not be matched by a longer one such as
        // 50.
        EXPECT_NE(out.find("Skipping file with invalid path at index " + std::to_string(index) + "\n"),
                  std::string::npos)
            << out;
    }
    // These are the places outside the target that ../x and, once its leading folder is dropped,
    // assets_V6/../y would reach.
    EXPECT_FALSE(fs::exists(temp / "x"));
    EXPECT_FALSE(fs::exists(temp / "y"));
}

TEST(ZipUnpack, RefusesUnsafeEntriesWholeWhenAskedTo) {
    const std::vector<std::pair<Entry, std::string>> cases = {
        {{"..\\x.txt", "x"}, "Invalid file path in archive"},
        {{"a\\..\\..\\x.txt", "x"}, "Invalid file path in archive"},
        {link("l", "/etc/passwd"), "Invalid file type in archive"},
        {{"pipe", "", S_IFIFO}, "Invalid file type in archive"},
    };
    for (const auto& [entry, error] : cases) {
        testkit::TempDir temp;
        // A harmless entry stands first. As the target does not even exist afterwards, the refusal
        // must come before the first write.
        make_zip(temp / "h.zip", {{"first.txt", "1"}, entry});
        EXPECT_EQ(core::unpack_zip_checked(temp / "h.zip", temp / "T", {}).error(), error) << entry.name;
        EXPECT_FALSE(fs::exists(temp / "T")) << entry.name;
    }
}

TEST(ZipUnpack, RefusesTwoEntriesNamingOnePlaceEvenWhenSkippingUnsafeOnes) {
    struct Case {
        std::vector<Entry> entries;
        std::string error;
    };
    // Names are compared as the places they end up at, after separators, ./ and the dropped folder
    // are dealt with: assets_V6/a and a both give a. A file and a folder at one place clash as
    // well. The message quotes the later entry's name as the archive spells it.
    const std::vector<Case> cases = {
        {{{"dup/ab.txt", "1"}, {"dup/ab.txt", "2"}}, "Duplicate entry in archive: dup/ab.txt"},
        {{{"a/b", "1"}, {"a\\b", "2"}}, "Duplicate entry in archive: a\\b"},
        {{{"a/b", "1"}, {"./a/b", "2"}}, "Duplicate entry in archive: ./a/b"},
        {{{"a/", ""}, {"a", "2"}}, "Duplicate entry in archive: a"},
        {{{"assets_V6/a", "1"}, {"a", "2"}}, "Duplicate entry in archive: a"},
    };
    for (const Case& c : cases) {
        testkit::TempDir temp;
        make_zip(temp / "d.zip", c.entries);
        EXPECT_EQ(core::unpack_zip_checked(temp / "d.zip", temp / "T", skipping("assets_V6")).error(), c.error);
        EXPECT_FALSE(fs::exists(temp / "T")) << c.error;
    }
}

TEST(ZipUnpack, CapsEntriesAndBytesDeclaredOrCounted) {
    testkit::TempDir temp;
    core::UnpackOptions options;
    // 1 << 20 is 1048576, the number in the messages below. zeros.bin unpacks to 8388608 bytes,
    // eight times as much.
    options.limits = {.max_bytes = 1 << 20, .max_entries = 3};

    // A bomb: eight MiB of zeros in a few KiB, refused from its declared size before any write.
    make_zip(temp / "bomb.zip", {{"ok.txt", "fine"}, {"zeros.bin", std::string(8 << 20, '\0')}});
    ASSERT_LT(fs::file_size(temp / "bomb.zip"), 100000u);
    EXPECT_EQ(core::unpack_zip_checked(temp / "bomb.zip", temp / "T", options).error(),
              "Archive unpacks to more than 1048576 bytes");
    EXPECT_FALSE(fs::exists(temp / "T"));

    // The same with its sizes declared as 10 bytes: caught as it is read, the entry not kept.
    std::ofstream(temp / "liar.zip", std::ios::binary)
        << testkit::with_declared_size(core::read_whole_file(temp / "bomb.zip").value(), "zeros.bin", 10);
    EXPECT_EQ(core::unpack_zip_checked(temp / "liar.zip", temp / "L", options).error(),
              "Archive unpacks to more than 1048576 bytes");
    EXPECT_EQ(tree_of(temp / "L"), std::vector<std::string>{"ok.txt"});

    // Four empty files are within the byte limit, so the entry count alone refuses them.
    make_zip(temp / "many.zip", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}});
    EXPECT_EQ(core::unpack_zip_checked(temp / "many.zip", temp / "M", options).error(),
              "Archive has too many entries (4)");
    EXPECT_FALSE(fs::exists(temp / "M"));
}

TEST(ZipUnpack, NeverWritesThroughALinkAlreadyInTheTarget) {
    testkit::TempDir temp;
    const fs::path target = temp / "T";
    fs::create_directories(target);
    fs::create_directories(temp / "outside");
    fs::create_directory_symlink(temp / "outside", target / "link");
    std::ofstream(temp / "victim.txt") << "keep";
    fs::create_symlink(temp / "victim.txt", target / "file-link");

    // A link at the last step of the path is replaced by a new regular file, and the file it
    // pointed to keeps its content.
    make_zip(temp / "a.zip", {{"file-link", "replaced"}, {"ok.txt", "fine"}});
    const auto written = core::unpack_zip_checked(temp / "a.zip", target, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(temp / "victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(target / "file-link"));
    EXPECT_EQ(read_text(target / "file-link"), "replaced");

    // A link in place of a parent folder is not replaced: it counts as no folder and ends the
    // unpacking with an error.
    make_zip(temp / "b.zip", {{"link/planted.txt", "evil"}});
    EXPECT_EQ(core::unpack_zip_checked(temp / "b.zip", target, {}).error(),
              "Failed to create " + (target / "link").string() + ": not a folder");
    EXPECT_FALSE(fs::exists(temp / "outside" / "planted.txt"));
}

TEST(ZipUnpack, ReportsArchivesThatCannotBeRead) {
    testkit::TempDir temp;
    std::ofstream(temp / "not.zip") << "this is not a zip archive";
    EXPECT_EQ(core::unpack_zip_checked(temp / "not.zip", temp / "T", {}).error(),
              "Failed to open zip archive: Not a zip archive");
    EXPECT_EQ(core::unpack_zip_checked(temp / "absent.zip", temp / "T", {}).error(),
              "Failed to open zip archive: No such file");
    // Opening a pipe for reading normally waits until someone writes to it, so the file type has
    // to be checked first or this test would hang.
    ASSERT_EQ(::mkfifo((temp / "pipe.zip").c_str(), 0600), 0);
    EXPECT_EQ(core::unpack_zip_checked(temp / "pipe.zip", temp / "T", {}).error(),
              "Failed to open zip archive: not a regular file");
    EXPECT_FALSE(fs::exists(temp / "T"));
}

TEST(ZipUnpack, TheCallersWriterAndWordsDecideWhatIsWrittenAndSaid) {
    testkit::TempDir temp;
    // b.txt stands before a.txt, so a writer called in sorted order would fail before it wrote
    // b.txt.
    make_zip(temp / "a.zip", {{"b.txt", "bee"}, {"a.txt", "abc"}});
    core::UnpackOptions options;
    options.write_file = [](const core::EntryReader& read, const fs::path& destination) -> core::Result<void> {
        std::array<std::uint8_t, 8> buffer{};
        std::string seen;
        // The reader fills the buffer and returns the byte count, with 0 at the end of the entry.
        // An error ends the loop too, because n is tested before it is read.
        for (auto n = read(buffer); n && *n > 0; n = read(buffer)) seen.append(buffer.begin(), buffer.begin() + *n);
        // The writer's error text arrives as issue.detail in the wording function, which puts the
        // entry name before it: writing a.txt: refused abc.
        if (destination.filename() == "a.txt") return core::fail("refused " + seen);
        std::ofstream(destination) << "written: " << seen;
        return {};
    };
    options.wording = [](const core::ArchiveIssue& issue, const core::ArchiveLimits&) {
        return "writing " + issue.entry + ": " + issue.detail;
    };
    EXPECT_EQ(core::unpack_zip_checked(temp / "a.zip", temp / "T", options).error(), "writing a.txt: refused abc");
    // A failure in the writer does not undo files already written.
    EXPECT_EQ(read_text(temp / "T" / "b.txt"), "written: bee");
}

}  // namespace

namespace {

TEST(ZipUnpack, GivesFilesTheirRecordedModesMaskedTo0755OnlyWhenAsked) {
    testkit::TempDir temp;
    make_zip(temp.path() / "app.zip", {{"bin/", ""}, {"bin/DozezaViv", "#!/bin/sh\n", S_IFREG, 04777},
                                       {"share/data.txt", "d", S_IFREG, 0666}, {"share/key", "k", S_IFREG, 0400}});
    // The mask covers 07777, so a set-user-ID bit left on the file would show in the comparison.
    const auto mode_of = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
    core::UnpackOptions options;
    options.recorded_modes = true;
    ASSERT_TRUE(core::unpack_zip_checked(temp.path() / "app.zip", temp.path() / "with", options));
    // 04777 & 0755 is 0755: the set-user-ID bit and the write bits of group and others go. In the
    // same way 0666 becomes 0644, and 0400 stays as it is, since the mask adds no bits.
    EXPECT_EQ(mode_of(temp.path() / "with/bin/DozezaViv"), fs::perms(0755));
    EXPECT_EQ(mode_of(temp.path() / "with/share/data.txt"), fs::perms(0644));
    EXPECT_EQ(mode_of(temp.path() / "with/share/key"), fs::perms(0400));

    ASSERT_TRUE(core::unpack_zip_checked(temp.path() / "app.zip", temp.path() / "without", core::UnpackOptions{}));
    // When modes are not asked for, the recorded 04777 plays no part and the file gets 0600.
    EXPECT_EQ(mode_of(temp.path() / "without/bin/DozezaViv"), fs::perms(0600));
}

}  // namespace
