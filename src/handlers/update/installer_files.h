// Finding update packages in a folder: files whose name contains "DozezaViv" (letter case counts)
// and ends with ".squashfs" (the disk image), ".deb" (the installer package), ".tar.gz" or ".zip".
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace handlers::update {

// The rank of a package by the extension of its path (after the last dot): "squashfs" 0, "deb" 1,
// "gz" 2, "zip" 3, anything else 4.
int installer_rank(const std::filesystem::path& path);

// The packages in `folder` and its subfolders (their read errors ignored), sorted by rank, equal
// ranks by file name, higher names first (byte order), so the later version comes first; prints
// what it finds. Fails with the folder's read error.
core::Result<std::vector<std::filesystem::path>> find_installer_files(const std::filesystem::path& folder);

}  // namespace handlers::update
