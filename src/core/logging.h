// The logging facility: records go to the log file, standard output and, once the shell connects
// it, to the web interface. Also the plain diagnostic lines the app prints to standard output.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// Opens "<folder>/<file_name>" for appending (creating the folder); a file larger than
// kResetBytes is deleted first and begun anew. Before this call records go to standard output only.
inline constexpr std::uintmax_t kResetBytes = 40000;
void init(const std::filesystem::path& folder, std::string_view file_name);

// Receives every record after the file and standard output; the shell sends it to the pages.
using Forwarder = std::function<void(Level level, std::string_view target, std::string_view message)>;
void set_forwarder(Forwarder forwarder);

// One record: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", the time in UTC.
void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// Sends the console copy of each record, and every print_line, to standard error instead of
// standard output (tools whose standard output carries data use this).
void set_console_to_stderr(bool to_stderr);
bool console_to_stderr();

// Flushes and closes the file (at exit).
void shutdown();

}  // namespace core::log

namespace core {

// A diagnostic line on standard output ("✅ Server started"), or on standard error once
// log::set_console_to_stderr(true) was called, written whole in one write so that lines from
// different threads never mix.
void print_line(std::string_view text);

// The same on standard error, always ("Failed to close splash window: …").
void print_error_line(std::string_view text);

}  // namespace core
