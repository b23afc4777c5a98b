// Unpacking a zip archive from outside into a folder: the one unpacker every feature uses, checked.
// No entry lands outside the folder (absolute names, drive letters, ".." components, links already
// in the folder), no link, device or other special file is made, no two entries may name the same
// place, and the entry count and the bytes unpacked are capped, counted as they are read so that
// an archive lying about its sizes cannot exceed the cap either. Every entry is judged before the
// first byte is written, so an archive refused for its names, kinds, declared sizes or count
// leaves nothing. The caller chooses what happens to unsafe entries, how each entry's bytes are
// written (plain, or opened as sealed files), and the words of its errors and log lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

// The setting that caps what one outside archive (a zip archive, a project container) may unpack
// to: a positive whole number of bytes, read at each call (core/settings.h), else 1 GiB.
inline constexpr std::string_view kArchiveMaxBytesVariable = "DOZEZAVIV_IMPORT_MAX_BYTES";
inline constexpr std::uint64_t kDefaultArchiveMaxBytes = std::uint64_t{1} << 30;

// How much one archive may unpack to.
struct ArchiveLimits {
    std::uint64_t max_bytes = kDefaultArchiveMaxBytes;
    std::uint64_t max_entries = 100000;

    // The limits of this moment: max_bytes from kArchiveMaxBytesVariable.
    static ArchiveLimits from_environment();
};

// The relative path an entry name may be unpacked to, or nothing when it must not be: an empty
// name, one holding NUL, an absolute one ("/x", "\x", "C:x"), or one with a ".." component. "\"
// counts as a separator; "." and empty components are dropped, so "a/b", "a\b" and "./a//b" give
// the same path and the top itself ("./") gives an empty one. The one name rule for archives and
// for the paths their files name.
std::optional<std::filesystem::path> checked_entry_path(std::string_view name);

// What happens to an entry with an unsafe name or of a special kind (link, device, pipe, socket).
enum class UnsafeEntries {
    kSkip,    // reported through UnpackEvents::skipped and left out
    kRefuse,  // the whole archive is refused before anything is written
};

// What stopped an unpacking, or made it leave an entry out.
enum class ArchiveFault {
    kOpen,            // the archive cannot be opened or its directory read; detail: the reader's text
    kTooManyEntries,  // count: the archive's entries
    kTooLarge,        // the declared or counted bytes pass the cap; entry: the entry that passed it
    kUnsafePath,      // entry: the name checked_entry_path refuses
    kUnsafeType,      // entry: a link, device, pipe or socket
    kDuplicate,       // entry: a second entry naming a place an earlier one names
    kRead,            // entry, detail: the reader's text
    kCreateFolder,    // place: the folder; detail: the cause ("not a folder" for a link or file there)
    kWrite,           // entry, place; detail: the entry writer's own text
};

struct ArchiveIssue {
    ArchiveFault fault;
    std::uint64_t index = 0;  // of the entry, when there is one
    std::uint64_t count = 0;
    std::string entry{};
    std::filesystem::path place{};
    std::string detail{};
};

// The words of a failure. The standard ones: "Failed to open zip archive: <detail>", "Archive has
// too many entries (<count>)", "Archive unpacks to more than <max_bytes> bytes", "Invalid file
// path in archive", "Invalid file type in archive", "Duplicate entry in archive: <entry>",
// "Failed to read <entry>: <detail>", "Failed to create <place>: <detail>", and the writer's text
// as it is.
using ArchiveWording = std::string (*)(const ArchiveIssue& issue, const ArchiveLimits& limits);
std::string standard_archive_wording(const ArchiveIssue& issue, const ArchiveLimits& limits);

// Reads the next piece of one entry's unpacked bytes into `buffer`: the count (0 at the end).
using EntryReader = std::function<core::Result<std::size_t>(std::span<std::uint8_t> buffer)>;
// Writes one file entry to `destination`, whose folder exists, pulling its bytes from `read`;
// nothing may appear at `destination` unless it succeeds. The error is the writer's text.
using EntryWriter =
    std::function<core::Result<void>(const EntryReader& read, const std::filesystem::path& destination)>;

// The writer of plain entries: the bytes as they are, through a temp file renamed over the
// destination (a link there is replaced, never followed). Errors are core::StagedFile's.
core::Result<void> write_plain_entry(const EntryReader& read, const std::filesystem::path& destination);

// What an unpacking tells its caller as it goes; each may be empty.
struct UnpackEvents {
    std::function<void(std::uint64_t entries)> opened;                  // the archive is open
    std::function<void(const ArchiveIssue& issue)> skipped;             // an unsafe entry left out (kSkip)
    std::function<void(const std::filesystem::path& place)> unpacking;  // an entry about to be written
};
// The standard line for a skipped entry: "Skipping file with invalid path at index <i>".
void log_skipped_entry(const ArchiveIssue& issue);

struct UnpackOptions {
    ArchiveLimits limits;
    UnsafeEntries unsafe = UnsafeEntries::kRefuse;
    // A folder name removed from the front of every entry name, as often as it leads ("" for none).
    std::string_view drop_leading_folder{};
    EntryWriter write_file = write_plain_entry;
    ArchiveWording wording = standard_archive_wording;
    UnpackEvents events{{}, log_skipped_entry, {}};
    // When set, each file written gets the permission bits its entry records for Unix, masked to
    // 0755 (so an unpacked program can run, and nothing becomes writable by others or set-id); a
    // file whose entry records none keeps the writer's mode.
    bool recorded_modes = false;
};

// Unpacks `archive` into `target` (created when missing), in archive order: entries whose name
// ends with "/" or "\" become folders, others files written by `options.write_file`. Answers the
// paths of the files written, in archive order. An archive path that names something other than
// a regular file is refused as kOpen ("not a regular file"), so a pipe never blocks. Files written
// before a failure that only shows while writing (a reader or writer error, or more bytes than
// the cap from an archive that declared fewer) stay; the entry being written does not.
core::Result<std::vector<std::filesystem::path>> unpack_zip_checked(const std::filesystem::path& archive,
                                                                    const std::filesystem::path& target,
                                                                    const UnpackOptions& options);

}  // namespace core
