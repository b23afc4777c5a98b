// Zip archives: packing a folder into an archive of stored (uncompressed) entries. Unpacking is
// core/zip_unpack.h.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace core {

// Packs `source` (a folder, or a single file) into `destination`: entry names relative to the
// source's parent folder with "/" separators (invalid UTF-8 replaced), one directory entry per
// folder (the source first), links followed only to files, every entry stored with the packing's
// start time in UTC. The archive appears only when complete (mode 0600).
core::Result<void> zip_directory(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace core
