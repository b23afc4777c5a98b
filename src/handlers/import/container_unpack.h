// Unpacking a project container into an import's staging folder. Each import gets a staging
// folder of its own, `temp_import/<uuid>/`, removed when the import ends however it ends, so two
// imports never share one. The archive is outside input and is unpacked by core::unpack_zip_checked
// (core/zip_unpack.h): entries named with "..", absolute names, links, devices and other special
// files are skipped; two entries naming one place refuse the container; the unpacked size and the
// entry count are capped (core::ArchiveLimits, DOZEZAVIV_IMPORT_MAX_BYTES); every file entry must
// be a sealed file, opened with the container key as it is read, so only opened bytes reach the
// disk, and only within the cap.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/zip_unpack.h"

namespace handlers::import {

// The staging folder of one import. The tree is unpacked into `tree()`. Everything is removed when
// the object goes away, unless remove() already did.
class StagingFolder {
public:
    // Creates `<data_dir>/temp_import/<uuid>/`. Fails with the cause.
    static core::Result<StagingFolder> create(const std::filesystem::path& data_dir);
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path tree() const { return root_ / "content"; }

    // Removes the folder with everything in it; the cause on failure.
    core::Result<void> remove();

private:
    explicit StagingFolder(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

// Unpacks the container at `file` into `staging.tree()`, in archive order, opening every file
// entry with the container key. With `log_progress` writes "Archive contains <n> files" and
// "Extracted archive successfully"; a skipped link or device entry is logged with its name.
// Failures, each ending the unpacking: "Failed to open file: <cause>", "Failed to read zip
// archive: <cause>" (also "more than <max> entries" and "duplicate entry <name>"), "Failed to read
// file from archive: <cause>" (also "<name> would unpack beyond the limit of <max> bytes"),
// "Failed to create directory: <cause>", "Failed to decrypt file: <the opening's text>".
core::Result<void> unpack_container(const std::filesystem::path& file, const StagingFolder& staging,
                                    const core::ArchiveLimits& limits, bool log_progress);

}  // namespace handlers::import
