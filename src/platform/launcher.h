// The desktop's launcher, our stand-in for the macOS `open` tool: links and documents go to the
// desktop's default handler through `xdg-open` (argument vector, never a shell), and other
// applications are started from their desktop files, found by desktop id the way the XDG base
// directory rules lay them out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

// The program that hands a target to the desktop's default handler.
inline constexpr const char* kDefaultOpener = "xdg-open";

// Whether `target` may be handed to the default handler: a web address ("http://" or "https://"
// and a host), a mail link ("mailto:…"), a telephone link ("tel:…"), or the path of an existing
// regular file that has no execute permission bit (a document). Anything else — an empty text, a
// text beginning with "-" (it would read as an option), control characters, other schemes,
// folders, programs — is refused with "not allowed".
core::Result<void> check_open_target(std::string_view target);

// Checks `target` and starts `opener` with it as the only argument, without waiting; the child is
// reaped when it ends. Errors: "not allowed"; the operating system's reason when the opener
// cannot be started.
core::Result<void> open_with_default_handler(const std::string& target,
                                             const std::string& opener = kDefaultOpener);

// Where desktop files are looked for, as the environment gives it.
struct XdgDataDirs {
    std::optional<std::string> data_dirs;  // XDG_DATA_DIRS
    std::optional<std::string> data_home;  // XDG_DATA_HOME
    std::optional<std::string> home;       // HOME

    static XdgDataDirs from_environment();
};

// The places a desktop file `desktop_id` ("app.duzive.Code.desktop") may be, in the order they are
// tried: "applications/<id>" under each system-wide data folder (XDG_DATA_DIRS, else
// /usr/local/share and /usr/share), then under the user's own (XDG_DATA_HOME, else
// $HOME/.local/share; none when neither is set). Relative folders are skipped, as the XDG rules
// ask.
std::vector<std::filesystem::path> desktop_file_candidates(std::string_view desktop_id, const XdgDataDirs& dirs);

// Starts the application a desktop file describes. False when the file is not a usable
// application entry (hidden, TryExec missing, malformed) or its program cannot be started.
bool launch_desktop_file(const std::filesystem::path& file);

// Tries the candidates of `desktop_id` in order and launches the first that exists and starts.
// True when one was launched.
bool launch_desktop_app(std::string_view desktop_id, const XdgDataDirs& dirs);

// The reason in a core start failure ("Failed to start <argv0>: <reason>"), else the whole text.
std::string start_failure_reason(const std::string& error, const std::string& program);

}  // namespace platform
