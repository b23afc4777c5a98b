// Unpacking an update archive beside itself, chosen by the archive's name: ".tar.gz" through
// libarchive, ".zip" through core::unpack_zip_checked; a disk image (".squashfs") needs no
// unpacking. Unsafe entries (absolute names, "..", links leading outside, devices) are skipped;
// every file gets the permission bits its entry records, masked to 0755, so an unpacked program
// can run.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace handlers::update {

// Unpacks `archive` into `destination` (created with its parents). Errors: libarchive's own texts
// for a tar.gz; "Failed to extract zip: <cause>"; "Unsupported file format on Unix: <path>".
core::Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace handlers::update
