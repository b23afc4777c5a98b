// Reading a whole file into memory, with the system's reason when it cannot be read.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace core {

// The file's bytes. Errors are the system's reason ("No such file or directory", "Is a
// directory", ...), without the path; callers add their own prefix.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, also refusing bytes that are not UTF-8 with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace core
