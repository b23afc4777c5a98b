// A file written in pieces that appears at its destination only when complete: the pieces go to a
// private temp file next to the destination, which commit() syncs and renames into place. A staged
// file that is dropped without commit() is removed, so a failure never leaves part of the content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace core {

class StagedFile {
public:
    // Creates the temp file (mode 0600) in the destination's folder. Fails with
    // "Failed to create <destination>: <reason>".
    static core::Result<StagedFile> create(const std::filesystem::path& destination);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // "Failed to write <destination>: <reason>".
    core::Result<void> write(std::span<const std::uint8_t> bytes);
    // Syncs, closes and renames the temp file over the destination (mode 0600).
    core::Result<void> commit();

private:
    StagedFile(std::filesystem::path destination, std::filesystem::path temp, int fd)
        : destination_(std::move(destination)), temp_(std::move(temp)), fd_(fd) {}
    core::Result<void> failure(int error) const;

    std::filesystem::path destination_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace core
