// Copying a live store file: SQLite's online backup reads a consistent snapshot through the
// store's own locking, so a copy taken while another connection writes (WAL mode) is never torn,
// and no "-wal" or "-shm" file needs copying beside it.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace db {

// Writes a copy of the store at `source` to `destination` (replaced when present). Fails with
// SQLite's message.
core::Result<void> backup_store_file(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace db
