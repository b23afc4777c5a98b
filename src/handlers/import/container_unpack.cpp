// Reading a project container's archive entry by entry into a private staging folder.
#include "handlers/import/container_unpack.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/logging.h"
#include "core/uuid.h"
#include "handlers/container/vrq_container.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

// The container's own words for what stops or skips an unpacking.
std::string container_wording(const core::ArchiveIssue& issue, const core::ArchiveLimits& limits) {
    using core::ArchiveFault;
    switch (issue.fault) {
        case ArchiveFault::kOpen: return "Failed to read zip archive: " + issue.detail;
        case ArchiveFault::kTooManyEntries:
            return "Failed to read zip archive: more than " + std::to_string(limits.max_entries) + " entries";
        case ArchiveFault::kDuplicate: return "Failed to read zip archive: duplicate entry " + issue.entry;
        case ArchiveFault::kTooLarge:
            return "Failed to read file from archive: " + issue.entry + " would unpack beyond the limit of " +
                   std::to_string(limits.max_bytes) + " bytes";
        case ArchiveFault::kRead: return "Failed to read file from archive: " + issue.detail;
        case ArchiveFault::kCreateFolder: return "Failed to create directory: " + issue.detail;
        case ArchiveFault::kWrite: return "Failed to decrypt file: " + issue.detail;
        case ArchiveFault::kUnsafePath:
        case ArchiveFault::kUnsafeType: break;  // skipped, never a failure
    }
    return core::standard_archive_wording(issue, limits);
}

// Names that would land outside the tree are left out silently; links and devices with a line.
void log_skipped(const core::ArchiveIssue& issue) {
    if (issue.fault != core::ArchiveFault::kUnsafeType) return;
    core::print_line("⚠️ Skipping archive entry that is neither a file nor a folder: " + issue.entry);
}

}  // namespace

core::Result<StagingFolder> StagingFolder::create(const fs::path& data_dir) {
    const fs::path root = data_dir / "temp_import" / core::uuid_v4();
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    if (ec) return core::fail(ec.message());
    if (!fs::create_directory(root, ec) || ec) return core::fail(ec ? ec.message() : "the folder exists already");
    StagingFolder staging(root);
    fs::create_directory(staging.tree(), ec);
    if (ec) return core::fail(ec.message());
    return staging;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }

StagingFolder::~StagingFolder() {
    if (root_.empty()) return;
    if (auto removed = remove(); !removed) core::print_line("⚠️ Failed to remove import staging folder: " + removed.error());
}

core::Result<void> StagingFolder::remove() {
    if (root_.empty()) return {};
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (ec) return core::fail(ec.message());
    root_.clear();
    return {};
}

core::Result<void> unpack_container(const fs::path& file, const StagingFolder& staging,
                                    const core::ArchiveLimits& limits, bool log_progress) {
    {
        // Only a regular file is read: a FIFO or device named by the caller would block or never end.
        std::error_code ec;
        const fs::file_status status = fs::status(file, ec);
        if (ec) return core::fail("Failed to open file: " + ec.message());
        if (!fs::is_regular_file(status)) return core::fail("Failed to open file: not a regular file");
        std::ifstream probe(file, std::ios::binary);
        if (!probe) return core::fail("Failed to open file: " + std::string(std::strerror(errno)));
    }
    core::UnpackOptions options{.limits = limits,
                                .unsafe = core::UnsafeEntries::kSkip,
                                .write_file = container::unseal_stream,
                                .wording = container_wording};
    options.events.skipped = log_skipped;
    if (log_progress) {
        options.events.opened = [](std::uint64_t entries) {
            core::print_line("Archive contains " + std::to_string(entries) + " files");
        };
    }
    if (auto unpacked = core::unpack_zip_checked(file, staging.tree(), options); !unpacked) {
        return core::fail(unpacked.error());
    }
    if (log_progress) core::print_line("Extracted archive successfully");
    return {};
}

}  // namespace handlers::import
