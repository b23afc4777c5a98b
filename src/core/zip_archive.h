// Zip archives: unpacking into a folder with unsafe entry paths skipped and leading "assets_V6"
// folders removed, and packing a folder into an archive of stored (uncompressed) entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

// The path of an entry below the target folder, or none when the entry must be skipped: a name
// that is absolute or climbs above the archive's top with "..", or one that climbs above the
// target once its leading "assets_V6" components are removed. "." and empty components are
// dropped and ".." resolved, so the answer is a plain relative path (empty for the top itself).
std::optional<std::filesystem::path> entry_target_path(std::string_view entry_name);

// Unpacks every entry of `archive` below `target`, in archive order, and answers the paths of the
// files written. Writes "Opening zip file: ", "Extracting to target directory: ", "Extracting: "
// per entry, "Skipping file with invalid path at index <i>" for a skipped entry, and "Extraction
// complete. Extracted <n> files" to standard output. An entry that would land outside the target
// (also through a link already in the target) is skipped the same way. Each file is written
// through a private temp file; errors are the archive reader's or file system's text and stop the
// extraction, keeping what was written.
core::Result<std::vector<std::filesystem::path>> extract_zip_to_dir(const std::filesystem::path& archive,
                                                                    const std::filesystem::path& target);

// Packs `source` (a folder, or a single file) into `destination`: entry names relative to the
// source's parent folder with "/" separators (invalid UTF-8 replaced), one directory entry per
// folder (the source first), links followed only to files, every entry stored with the packing's
// start time in UTC. The archive appears only when complete (mode 0600).
core::Result<void> zip_directory(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace core
