// Unpacking a project container into an import's staging folder. Each import gets a staging
// folder of its own, `temp_import/<uuid>/`, removed when the import ends however it ends, so two
// imports never share one. The archive is outside input: entries named with "..", absolute names,
// links, devices and other special files are skipped; the unpacked size and the entry count are
// capped; every file entry must be a sealed file, opened with the container key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/import/import_settings.h"

namespace handlers::import {

// How much one container may unpack to. The byte cap is the setting DOZEZAVIV_IMPORT_MAX_BYTES
// (import_settings.h, read at each import), else 1 GiB.
struct UnpackLimits {
    std::uint64_t max_bytes = kDefaultImportMaxBytes;
    std::uint64_t max_entries = 100000;
};
UnpackLimits unpack_limits();

// The relative path an entry name may be unpacked to, or nothing when the entry must be skipped:
// an empty or absolute name ("/x", "\x", "C:x"), or one with a ".." component. "\" counts as a
// separator; "." and empty components are dropped. The top itself ("./", "/") answers nothing.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// The staging folder of one import. The tree is unpacked into `tree()`; `sealed_file()` is where
// each entry's sealed bytes wait to be opened (outside the tree, so no entry name can collide
// with it). Everything is removed when the object goes away, unless remove() already did.
class StagingFolder {
public:
    // Creates `<data_dir>/temp_import/<uuid>/`. Fails with the cause.
    static core::Result<StagingFolder> create(const std::filesystem::path& data_dir);
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path tree() const { return root_ / "content"; }
    std::filesystem::path sealed_file() const { return root_ / "entry.enc"; }

    // Removes the folder with everything in it; the cause on failure.
    core::Result<void> remove();

private:
    explicit StagingFolder(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

// Unpacks the container at `file` into `staging.tree()`, in archive order, opening every file
// entry with the container key. With `log_progress` writes "Archive contains <n> files" and
// "Extracted archive successfully". Failures, each ending the unpacking: "Failed to open file:
// <cause>", "Failed to read zip archive: <cause>", "Failed to read file from archive: <cause>"
// (also for an archive beyond the limits), "Failed to create directory: <cause>", "Failed to
// create file: <cause>", "Failed to copy file contents: <cause>", "Failed to decrypt file: <the
// opening's text>", "Failed to remove encrypted file: <cause>".
core::Result<void> unpack_container(const std::filesystem::path& file, const StagingFolder& staging,
                                    const UnpackLimits& limits, bool log_progress);

}  // namespace handlers::import
