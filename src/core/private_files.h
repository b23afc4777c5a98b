// Private files: making folders only the user can enter (0700), writing files only the user can
// read (0600) through the atomic writer, and one lock per file path so that saves of one file never
// interleave. Reading a file whole is core/whole_file.h; a diagnostic line is core/logging.h.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// Creates `folder` and its missing ancestors, each new one with mode 0700. Folders that exist are
// left as they are. Fails with the system's reason.
core::Result<void> create_private_directories(const std::filesystem::path& folder);

// Replaces `path` atomically with `content`, mode 0600. Fails with "Failed to write <path>: <reason>".
core::Result<void> write_private_file(const std::filesystem::path& path, std::string_view content);

// True when something (a file, folder or link, even a dangling one) is at `path`.
bool path_present(const std::filesystem::path& path);
// True when `path` itself is a symbolic link.
bool is_link_at(const std::filesystem::path& path);

// The process-wide lock of one file path, held by whoever replaces that file.
std::mutex& lock_for_path(const std::filesystem::path& path);

// The system's text for an errno value.
std::string errno_text(int error);

}  // namespace core
