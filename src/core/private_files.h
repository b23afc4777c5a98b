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

// Makes the application's data folder private: created (0700) when missing; when it is not yet
// 0700 (an install from before folders were private), every file and folder below it loses its
// group and other permissions first (links are neither followed nor changed). Fails with the
// system's reason for the folder itself; an entry below that cannot be changed is left as it is.
core::Result<void> make_data_folder_private(const std::filesystem::path& folder);

// Every file and folder this process (and the programs it starts) creates from now on is private
// to the user: the process's file-creation mask becomes 077. Called first by each program's entry.
void use_private_file_modes();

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
