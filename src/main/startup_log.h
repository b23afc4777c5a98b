// The start-up log: one timestamped line per start-up stage, kept in the user's log folder so that a
// start that fails before any window opens still leaves a trace.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

// The path of "startup.log"; tries to create its folder on every call (a failure is ignored).
// Nothing when the user's home folder cannot be determined.
std::optional<std::filesystem::path> startup_log_path();

// "[2025-03-01 14:05:09.123] text": to standard error (trailing white space trimmed) and appended to
// "startup.log" in one write. Never fails; a line that cannot be written is lost.
void append_startup_log(std::string_view text);

}  // namespace app
