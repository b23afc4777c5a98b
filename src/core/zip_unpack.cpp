// The checked zip unpacker over libzip: a first pass decides every entry's place and kind and sums
// the declared sizes, a second writes the entries through the caller's writer, counting bytes.
#include "core/zip_unpack.h"

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/settings.h"
#include "core/staged_file.h"
#include "core/zip_handles.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// One entry to write: where, and whether it is a folder.
struct PlannedEntry {
    // The entry's position in the archive, by which the second pass opens it again.
    zip_uint64_t index;
    // The name as stored, kept for error reports; places on disk come from `relative`.
    std::string name;
    // The cleaned path below the target. Empty means the target itself, which only a folder entry
    // may name.
    fs::path relative;
    bool is_folder;
};

// The trailing separator alone decides what is a folder. A backslash counts too, matching how
// checked_entry_path splits names.
bool names_folder(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// `relative` without the leading components equal to `folder`.
fs::path drop_leading(const fs::path& relative, std::string_view folder) {
    if (folder.empty()) return relative;
    // Whole components are compared: with "data", the path "data/data/a.txt" becomes "a.txt",
    // while "data2/a.txt" stays as it is.
    auto part = relative.begin();
    while (part != relative.end() && part->native() == folder) ++part;
    fs::path out;
    for (; part != relative.end(); ++part) out /= *part;
    return out;
}

// Makes the folders of `relative` below `target`, refusing to pass through a link or a file that
// is already there, so nothing is ever written outside the target.
std::optional<ArchiveIssue> make_folders(const fs::path& target, const fs::path& relative) {
    // Goes down one component at a time, so a link at any level is seen before anything is made
    // beneath it.
    fs::path current = target;
    for (const fs::path& part : relative) {
        current /= part;
        std::error_code ec;
        // symlink_status looks at the link itself, so a link to a folder is not taken for a folder
        // and is refused below, as is a dangling one.
        const fs::file_status status = fs::symlink_status(current, ec);
        if (fs::is_directory(status)) continue;
        if (fs::exists(status)) {
            return ArchiveIssue{.fault = ArchiveFault::kCreateFolder, .place = current, .detail = "not a folder"};
        }
        // Also reached when the status could not be read; the creation then supplies the reason.
        if (auto made = create_private_directories(current); !made) {
            return ArchiveIssue{.fault = ArchiveFault::kCreateFolder, .place = current, .detail = made.error()};
        }
    }
    return std::nullopt;
}

std::optional<ArchiveIssue> open_archive(const fs::path& path, ZipArchive& archive) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Checked before opening, since opening a pipe could block. A missing path passes through, so
    // that libzip words that error.
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        return ArchiveIssue{.fault = ArchiveFault::kOpen, .detail = "not a regular file"};
    }
    int code = 0;
    // The caller's handle takes ownership at once, so the archive is closed on whichever path the
    // caller leaves.
    archive.reset(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!archive) return ArchiveIssue{.fault = ArchiveFault::kOpen, .detail = zip_open_error_text(code)};
    return std::nullopt;
}

// Every entry's place and kind, the declared total and the duplicates, before anything is written.
core::Result<std::vector<PlannedEntry>> plan_entries(zip_t* archive, const UnpackOptions& options) {
    const auto fail_with = [&](ArchiveIssue issue) { return core::fail(options.wording(issue, options.limits)); };
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return fail_with({.fault = ArchiveFault::kOpen, .detail = zip_strerror(archive)});
    // Refused before the loop, which bounds the work and memory that planning can take.
    if (static_cast<std::uint64_t>(count) > options.limits.max_entries) {
        return fail_with({.fault = ArchiveFault::kTooManyEntries, .count = static_cast<std::uint64_t>(count)});
    }
    if (options.events.opened) options.events.opened(static_cast<std::uint64_t>(count));

    std::vector<PlannedEntry> planned;
    // Holds cleaned paths, so "a/b" and "./a//b" collide, and so do a folder "a/" and a file "a".
    std::set<fs::path> places;
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            return fail_with({.fault = ArchiveFault::kOpen, .index = index, .detail = zip_strerror(archive)});
        }
        const std::string name = stat.name;
        const bool is_folder = names_folder(name);
        std::optional<fs::path> relative = checked_entry_path(name);
        // Dropping comes before the checks below: with "data" dropped, a file entry named just
        // "data" ends up empty and is refused as a bad path.
        if (relative) relative = drop_leading(*relative, options.drop_leading_folder);
        const bool bad_path = !relative || (!is_folder && relative->empty());
        // The kind is asked for only when the path is good, so an entry with both faults is
        // reported as kUnsafePath.
        const bool special = !bad_path && is_special_zip_entry(archive, index);
        if (bad_path || special) {
            ArchiveIssue issue{.fault = bad_path ? ArchiveFault::kUnsafePath : ArchiveFault::kUnsafeType,
                               .index = index,
                               .entry = name};
            if (options.unsafe == UnsafeEntries::kRefuse) return fail_with(std::move(issue));
            if (options.events.skipped) options.events.skipped(issue);
            // A skipped entry claims no place and adds nothing to the declared total.
            continue;
        }
        // Empty paths are exempt: "./" and a dropped "data/" may both stand for the target itself.
        if (!relative->empty() && !places.insert(*relative).second) {
            return fail_with({.fault = ArchiveFault::kDuplicate, .index = index, .entry = name});
        }
        // An entry that declares no size adds nothing here; its bytes are still counted when they
        // are read.
        if (!is_folder && (stat.valid & ZIP_STAT_SIZE)) declared += stat.size;
        if (declared > options.limits.max_bytes) {
            return fail_with({.fault = ArchiveFault::kTooLarge, .index = index, .entry = name});
        }
        planned.push_back(PlannedEntry{index, name, *relative, is_folder});
    }
    return planned;
}

// Writes one file entry, counting its bytes into `unpacked`; the issue that stopped it, if any.
std::optional<ArchiveIssue> write_file_entry(zip_t* archive, const PlannedEntry& entry, const fs::path& destination,
                                             std::uint64_t& unpacked, const UnpackOptions& options) {
    ZipEntry reader(zip_fopen_index(archive, entry.index, 0));
    if (!reader) {
        return ArchiveIssue{
            .fault = ArchiveFault::kRead, .index = entry.index, .entry = entry.name, .detail = zip_strerror(archive)};
    }
    // A failure of the reading is the real cause of whatever the writer then answers.
    std::optional<ArchiveIssue> read_issue;
    // Hands the writer one piece at a time. The first failure is kept in `read_issue` outside the
    // lambda, so its kind and entry survive whatever error text the writer passes back.
    const EntryReader read = [&](std::span<std::uint8_t> buffer) -> core::Result<std::size_t> {
        // Once reading has failed, each further call answers the same error and the entry is not
        // read again.
        if (read_issue) return core::fail(options.wording(*read_issue, options.limits));
        const zip_int64_t n = zip_fread(reader.get(), buffer.data(), buffer.size());
        // `unpacked` runs across all entries, so the cap holds for the whole archive. With a cap
        // of 100 and 90 already counted, a piece of 10 passes and one of 11 fails before the
        // writer is told of it.
        if (n < 0) {
            read_issue = ArchiveIssue{.fault = ArchiveFault::kRead,
                                      .index = entry.index,
                                      .entry = entry.name,
                                      .detail = zip_file_strerror(reader.get())};
        } else if ((unpacked += static_cast<std::uint64_t>(n)) > options.limits.max_bytes) {
            read_issue = ArchiveIssue{.fault = ArchiveFault::kTooLarge, .index = entry.index, .entry = entry.name};
        }
        if (read_issue) return core::fail(options.wording(*read_issue, options.limits));
        return static_cast<std::size_t>(n);
    };
    const core::Result<void> written = options.write_file(read, destination);
    // Looked at before the writer's result, so even a writer that ignored the failed read and
    // reported success ends in an error.
    if (read_issue) return read_issue;
    if (!written) {
        return ArchiveIssue{.fault = ArchiveFault::kWrite,
                            .index = entry.index,
                            .entry = entry.name,
                            .place = destination,
                            .detail = written.error()};
    }
    return std::nullopt;
}

// Gives the written file the Unix permission bits its entry records, masked to 0755; an entry that
// records none leaves the file as written.
std::optional<ArchiveIssue> apply_recorded_mode(zip_t* archive, const PlannedEntry& entry, const fs::path& place) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, entry.index, 0, &system, &attributes) != 0) return std::nullopt;
    // The upper 16 bits are the Unix mode: 0104775 leaves 04775 here, and the mask at fchmod makes
    // it 0755, without set-id or group write.
    const auto mode = static_cast<mode_t>(attributes >> 16) & 07777;
    if (system != ZIP_OPSYS_UNIX || mode == 0) return std::nullopt;
    // The mode is set through a descriptor opened with O_NOFOLLOW, so a link at this place makes
    // the open fail instead of changing the file it points to.
    const int fd = ::open(place.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool done = fd >= 0 && ::fchmod(fd, mode & 0755) == 0;
    // Saved before close, which may overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (done) return std::nullopt;
    return ArchiveIssue{
        .fault = ArchiveFault::kWrite, .index = entry.index, .entry = entry.name, .place = place,
        .detail = "Failed to set the mode of " + place.string() + ": " + errno_text(error)};
}

}  // namespace

ArchiveLimits ArchiveLimits::from_environment() {
    ArchiveLimits limits;
    // The default already in `limits` serves as the fallback; max_entries has no setting and keeps
    // its default.
    limits.max_bytes = settings::whole_number(kArchiveMaxBytesVariable, limits.max_bytes, 1);
    return limits;
}

std::optional<fs::path> checked_entry_path(std::string_view name) {
    // A leading separator must be refused here: the loop drops empty components, so "/etc/x" would
    // otherwise turn into "etc/x".
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    // System calls take paths as C strings, which end at the first NUL, so the place used would
    // differ from the name checked.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
    fs::path out;
    std::size_t start = 0;
    // For "a\b" the parts are "a" (start 0, end 1) and "b" (start 2, end 3); start then becomes 4,
    // past the size of 3, and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..") return std::nullopt;
        // A part holds no separator, so /= extends the path and cannot replace it with an absolute
        // one.
        if (!part.empty() && part != ".") out /= fs::path(std::string(part));
        start = end + 1;
    }
    return out;
}

std::string standard_archive_wording(const ArchiveIssue& issue, const ArchiveLimits& limits) {
    switch (issue.fault) {
        case ArchiveFault::kOpen: return "Failed to open zip archive: " + issue.detail;
        case ArchiveFault::kTooManyEntries: return "Archive has too many entries (" + std::to_string(issue.count) + ")";
        case ArchiveFault::kTooLarge:
            return "Archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes";
        case ArchiveFault::kUnsafePath: return "Invalid file path in archive";
        case ArchiveFault::kUnsafeType: return "Invalid file type in archive";
        case ArchiveFault::kDuplicate: return "Duplicate entry in archive: " + issue.entry;
        case ArchiveFault::kRead: return "Failed to read " + issue.entry + ": " + issue.detail;
        case ArchiveFault::kCreateFolder: return "Failed to create " + issue.place.string() + ": " + issue.detail;
        // The writer's text stands alone, without the entry's name, so a writer has to say by
        // itself what failed.
        case ArchiveFault::kWrite: return issue.detail;
    }
    return issue.detail;
}

core::Result<void> write_plain_entry(const EntryReader& read, const fs::path& destination) {
    // The destination is touched only by the commit at the end; each early return below leaves
    // without it.
    core::Result<StagedFile> out = StagedFile::create(destination);
    if (!out) return core::fail(out.error());
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        const core::Result<std::size_t> n = read(buffer);
        if (!n) return core::fail(n.error());
        // An entry with no bytes ends at the first read and still commits, giving an empty file.
        if (*n == 0) break;
        if (auto put = out->write(std::span(buffer.data(), *n)); !put) return put;
    }
    return out->commit();
}

void log_skipped_entry(const ArchiveIssue& issue) {
    // Entries of a special kind come through here too and get the same words.
    print_line("Skipping file with invalid path at index " + std::to_string(issue.index));
}

core::Result<std::vector<fs::path>> unpack_zip_checked(const fs::path& archive_path, const fs::path& target,
                                                       const UnpackOptions& options) {
    const auto fail_with = [&](const ArchiveIssue& issue) {
        return core::fail(options.wording(issue, options.limits));
    };
    // Lives until the function returns, because the second pass reads entries from it by index.
    ZipArchive archive;
    if (auto issue = open_archive(archive_path, archive)) return fail_with(*issue);
    // Planning finishes before the target is created, so a refused archive does not even leave an
    // empty folder.
    core::Result<std::vector<PlannedEntry>> planned = plan_entries(archive.get(), options);
    if (!planned) return core::fail(planned.error());

    if (auto made = create_private_directories(target); !made) {
        return fail_with({.fault = ArchiveFault::kCreateFolder, .place = target, .detail = made.error()});
    }
    std::vector<fs::path> written;
    // One running total, passed by reference to every file entry.
    std::uint64_t unpacked = 0;
    for (const PlannedEntry& entry : *planned) {
        // Joining an empty path would add a trailing separator, so the target is used as it is.
        const fs::path place = entry.relative.empty() ? target : target / entry.relative;
        if (options.events.unpacking) options.events.unpacking(place);
        // Files bring their parent folders with them, since an archive need not hold folder
        // entries: "a/b.txt" alone makes "a". The check runs again for every entry, so a link that
        // turned up in the meantime is noticed.
        const fs::path folder = entry.is_folder ? entry.relative : entry.relative.parent_path();
        if (auto issue = make_folders(target, folder)) return fail_with(*issue);
        if (entry.is_folder) continue;
        if (auto issue = write_file_entry(archive.get(), entry, place, unpacked, options)) return fail_with(*issue);
        // Comes after the writing, because the file has to be at its place before its mode can be
        // set.
        if (options.recorded_modes) {
            if (auto issue = apply_recorded_mode(archive.get(), entry, place)) return fail_with(*issue);
        }
        // Reached only once the file is complete, its mode included. On a failure the caller gets
        // the error and not this list, though earlier files stay on disk.
        written.push_back(place);
    }
    return written;
}

}  // namespace core
