// Reading a project container's archive entry by entry into a private staging folder.
#include "handlers/import/container_unpack.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "core/logging.h"
#include "core/uuid.h"
#include "handlers/container/vrq_container.h"
#include "handlers/import/archive_unpack.h"
#include "core/zip_handles.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

using Archive = core::ZipArchive;
using Entry = core::ZipEntry;
using core::is_special_zip_entry;

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

// Copies the decompressed bytes of one entry to `target`, refusing to go past `allowed` bytes.
core::Result<std::uint64_t> copy_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                                       std::uint64_t allowed, const std::string& name) {
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return core::fail("Failed to read file from archive: " + archive_error(archive));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return core::fail("Failed to create file: " + std::string(std::strerror(errno)));
    std::vector<char> buffer(1 << 16);
    std::uint64_t written = 0;
    while (true) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) return core::fail("Failed to copy file contents: " + std::string(zip_file_strerror(entry.get())));
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        if (written > allowed) {
            return core::fail("Failed to read file from archive: " + name + " unpacks to more than its declared size");
        }
        out.write(buffer.data(), got);
        if (!out) return core::fail("Failed to copy file contents: " + std::string(std::strerror(errno)));
    }
    out.close();
    if (!out) return core::fail("Failed to copy file contents: " + std::string(std::strerror(errno)));
    return written;
}

}  // namespace

UnpackLimits unpack_limits() {
    UnpackLimits limits;
    limits.max_bytes = ImportSettings::from_environment().max_bytes;
    return limits;
}

std::optional<fs::path> safe_entry_path(std::string_view name) {
    std::optional<fs::path> relative = checked_entry_path(name);
    if (!relative || relative->empty()) return std::nullopt;
    return relative;
}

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

core::Result<void> unpack_container(const fs::path& file, const StagingFolder& staging, const UnpackLimits& limits,
                                    bool log_progress) {
    {
        // Only a regular file is read: a FIFO or device named by the caller would block or never end.
        std::error_code ec;
        const fs::file_status status = fs::status(file, ec);
        if (ec) return core::fail("Failed to open file: " + ec.message());
        if (!fs::is_regular_file(status)) return core::fail("Failed to open file: not a regular file");
        std::ifstream probe(file, std::ios::binary);
        if (!probe) return core::fail("Failed to open file: " + std::string(std::strerror(errno)));
    }
    int error_code = 0;
    Archive archive(zip_open(file.c_str(), ZIP_RDONLY, &error_code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return core::fail("Failed to read zip archive: " + text);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return core::fail("Failed to read zip archive: " + archive_error(archive.get()));
    if (static_cast<std::uint64_t>(count) > limits.max_entries) {
        return core::fail("Failed to read zip archive: more than " + std::to_string(limits.max_entries) + " entries");
    }
    if (log_progress) core::print_line("Archive contains " + std::to_string(count) + " files");

    const fs::path tree = staging.tree();
    std::uint64_t unpacked = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
            return core::fail("Failed to read file from archive: " + archive_error(archive.get()));
        }
        const std::string name = stat.name;
        const std::optional<fs::path> relative = safe_entry_path(name);
        if (!relative) continue;
        if (is_special_zip_entry(archive.get(), index)) {
            core::print_line("⚠️ Skipping archive entry that is neither a file nor a folder: " + name);
            continue;
        }
        const fs::path output = tree / *relative;
        std::error_code ec;
        fs::create_directories(output.parent_path(), ec);
        if (ec) return core::fail("Failed to create directory: " + ec.message());
        if (name.back() == '/' || name.back() == '\\') {
            fs::create_directories(output, ec);
            if (ec) return core::fail("Failed to create directory: " + ec.message());
            continue;
        }

        const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        if (declared > limits.max_bytes - unpacked) {
            return core::fail("Failed to read file from archive: " + name + " would unpack beyond the limit of " +
                              std::to_string(limits.max_bytes) + " bytes");
        }
        auto copied = copy_entry(archive.get(), index, staging.sealed_file(), declared, name);
        if (!copied) return core::fail(copied.error());
        unpacked += *copied;
        if (auto opened = container::unseal_file(staging.sealed_file(), output); !opened) {
            return core::fail("Failed to decrypt file: " + opened.error());
        }
        fs::remove(staging.sealed_file(), ec);
        if (ec) return core::fail("Failed to remove encrypted file: " + ec.message());
    }
    if (log_progress) core::print_line("Extracted archive successfully");
    return {};
}

}  // namespace handlers::import
