// Opening a file, folder or link in its default application through the desktop's opener
// (`xdg-open`), our stand-in for the macOS `open` tool. The opener is started from an argument
// vector with the target as its one argument and is not waited for, so a path the opener then
// cannot open still answers null.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/launcher.h"

namespace handlers::exporter {

// Hands `target` to `opener`. A web address or mail link (platform::check_open_target's rules)
// goes as it is; anything else is a path, made absolute against the working folder so that no
// path can be read as an option ("-x" becomes "<cwd>/-x"). A path that exists must be a folder or
// a document (a regular file without an execute bit), so a program is never started this way; a
// path that does not exist is handed on all the same (the opener's failure is not looked at).
// Errors: "Failed to open file: not allowed" (empty, NUL or other control characters, a program,
// a special file), "Failed to open file: <reason>" when the opener cannot be started.
core::Result<void> open_with_opener(const std::string& target, const std::string& opener);

// open_file: open_with_opener with the desktop's opener.
core::Result<void> open_file(const std::string& path);

}  // namespace handlers::exporter
