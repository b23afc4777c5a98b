// The start-up .env loader: fills in environment variables that are not set yet from the nearest
// .env file in the start folder or one of its parents.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The only names a .env file may set: the settings DozezaViv itself reads. A .env in a folder the
// user cloned was not necessarily written by the user, so names that make a library load code
// (GTK_MODULES, GIO_EXTRA_MODULES, GST_PLUGIN_PATH, LD_*, NODE_OPTIONS, PYTHONPATH, ...) or that
// widen which pages may call the app (DOZEZAVIV_ADMITTED_ORIGINS) are never among them. The
// README lists the same names.
inline constexpr std::array<std::string_view, 4> kDotenvNames = {
    "DOZEZAVIV_DATA_DIR",       // the data folder (absolute)
    "XDG_DATA_HOME",            // the parent of the default data folder
    "XDG_STATE_HOME",           // the parent of the log folder
    "DOZEZAVIV_CRASH_WAIT_MS",  // how long a crash report waits before the process ends
};

struct DotenvOutcome {
    std::optional<std::filesystem::path> file;  // the .env file found, loaded or not
    size_t set_count = 0;                        // variables this call set
    bool refused_unsafe = false;                 // found, but a link, not owned by us or writable by others
    std::vector<std::string> skipped;            // names the file gives that are not allowed, in file order
};

// Walks up from `start_dir` to the first regular file named ".env" and reads it line by line:
//   NAME=value, export NAME=value, blank lines, "# comment" lines, "value # comment",
//   'literal value', "value with \n \" \\ escapes, possibly over several lines".
// Names are [A-Za-z_][A-Za-z0-9_.]*. Each variable is set only when it is not set already.
// Quietly best-effort: an unreadable file or a line that cannot be parsed ends the loading, and
// what was set before stays set. Safety rules: the file is opened without following a link and
// checked once open; a symbolic link, a file not owned by the effective user, or one writable by
// group or others is refused (nothing loaded, no further search). Only the `allowed` names are
// set; any other name (and every "LD_" name, whatever the list says) is skipped and reported.
// Not thread-safe (setenv): call it at start-up before other threads run.
DotenvOutcome load_dotenv(const std::filesystem::path& start_dir, std::span<const std::string_view> allowed = kDotenvNames);
DotenvOutcome load_dotenv();  // from the working directory, with kDotenvNames

}  // namespace core
