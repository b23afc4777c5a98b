// Writing a file so that readers see either the old content or the new, never a mix, even after a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"

namespace core {

// Writes `content` to a fresh temp file next to `path`, syncs it, renames it over `path` and syncs
// the folder. A new file is private (0600); a replaced file keeps its permission bits.
// Creates no folders. On failure nothing is left behind and the error reads
// "Failed to write <path>: <reason>".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> content);

// The same for files that hold secrets: the temp file is made with mode 0600 and the file keeps
// exactly 0600 whatever the mode of the file it replaces, so the content is never readable by others.
Result<void> write_private_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace core
