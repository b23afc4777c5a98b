// The start-up .env loader: fills in environment variables that are not set yet from the nearest
// .env file in the start folder or one of its parents.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace core {

struct DotenvOutcome {
    std::optional<std::filesystem::path> file;  // the .env file found, loaded or not
    size_t set_count = 0;                        // variables this call set
    bool refused_unsafe = false;                 // found, but not owned by us or writable by others
};

// Walks up from `start_dir` to the first regular file named ".env" and reads it line by line:
//   NAME=value, export NAME=value, blank lines, "# comment" lines, "value # comment",
//   'literal value', "value with \n \" \\ escapes, possibly over several lines".
// Names are [A-Za-z_][A-Za-z0-9_.]*. Each variable is set only when it is not set already.
// Quietly best-effort: an unreadable file or a line that cannot be parsed ends the loading, and
// what was set before stays set. Two safety rules: a file not owned by the effective user, or
// writable by group or others, is refused (nothing loaded, no further search), and names starting
// with "LD_" are skipped. Not thread-safe (setenv): call it at start-up before other threads run.
DotenvOutcome load_dotenv(const std::filesystem::path& start_dir);
DotenvOutcome load_dotenv();  // from the working directory

}  // namespace core
