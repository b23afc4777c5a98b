// Unpacking a zip archive from outside into a folder, checked: no entry lands outside the folder
// (absolute names, drive letters, ".." components, links already in the folder), no link, device
// or other special file is made, and the entry count and the bytes written are capped, counted as
// they are written so that an archive lying about its sizes cannot exceed the cap either.
// Entries are checked before the first byte is written, so a refused archive leaves nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "handlers/import/import_settings.h"

namespace handlers::import {

// How much one archive may unpack to. The byte cap is the setting DOZEZAVIV_IMPORT_MAX_BYTES
// (import_settings.h, read at each call), else 1 GiB.
struct ArchiveLimits {
    std::uint64_t max_bytes = kDefaultImportMaxBytes;
    std::uint64_t max_entries = 100000;
};
ArchiveLimits archive_limits();

// The relative path an entry name may be unpacked to, or nothing when it must not be: an empty or
// absolute name ("/x", "\x", "C:x"), or one with a ".." component. "\" counts as a separator; "."
// and empty components are dropped, so the top itself ("./") answers an empty path.
std::optional<std::filesystem::path> checked_entry_path(std::string_view name);

// What happens to an entry with a name above or of a special kind (link, device, pipe, socket).
enum class UnsafeEntries {
    kSkip,    // logged as "Skipping file with invalid path at index <i>" and left out
    kRefuse,  // the whole archive is refused before anything is written
};

// Unpacks `archive` into `target` (created when missing), in archive order: entries whose name
// ends with "/" become folders, others files (created or replaced; a link in a file's place is
// replaced, never followed). Answers the number of files written. Failures: "Failed to open zip
// archive: <cause>", "Invalid file path in archive" and "Invalid file type in archive" (kRefuse),
// "Archive has too many entries (<n>)", "Archive unpacks to more than <max> bytes", "Failed to
// read <entry>: <cause>", "Failed to create <path>: <cause>" and the writer's "Failed to write
// <path>: <cause>". Files written before a failure stay.
core::Result<std::size_t> unpack_zip_checked(const std::filesystem::path& archive, const std::filesystem::path& target,
                                             const ArchiveLimits& limits, UnsafeEntries unsafe);

}  // namespace handlers::import
