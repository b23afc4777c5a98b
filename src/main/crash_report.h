// The crash report: on a fatal signal, an uncaught exception or a start-up failure, a block with the
// time, place, cause, thread and a stack trace goes to standard error, "startup.log" and
// "latest-crash.log"; the user is told to check the logs, and the process aborts.
#pragma once

#include <source_location>
#include <string_view>

namespace app {

inline constexpr std::string_view kCrashMessage = "DozezaViv Error: An error occurred. Check the logs for details.";

// Installs the report for SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL and std::terminate, replacing any
// earlier handlers. Captures now what the report needs later (log paths, time zone, wait), so the
// report itself only makes async-signal-safe calls. Call again after the log folder changes.
void install_crash_hook();

// A fatal error: writes the crash report with `message` as its payload and aborts.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace app
