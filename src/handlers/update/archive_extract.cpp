// The tar reader works with absolute places under the destination (never the process's working
// folder): each name is judged by core::checked_entry_path first, a link must stay inside, and
// libarchive's own guards refuse to write through a link already on disk.
#include "handlers/update/archive_extract.h"

#include <memory>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/zip_unpack.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

void say(const std::string& text) { core::print_line(text); }

struct ReaderClose {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterClose {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

// True when a link placed at `relative` pointing to `target` resolves inside the destination.
bool link_stays_inside(const fs::path& relative, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (const fs::path& part : relative.parent_path()) {
        if (part != ".") ++depth;
    }
    for (const fs::path& part : fs::path(target)) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

core::Result<void> extract_tar_gz(const fs::path& archive_path, const fs::path& destination) {
    std::unique_ptr<archive, ReaderClose> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return core::fail(archive_error_string(reader.get()));
    }
    std::unique_ptr<archive, WriterClose> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return core::fail(archive_error_string(reader.get()));
        const char* raw_name = archive_entry_pathname(entry);
        const std::optional<fs::path> relative = core::checked_entry_path(raw_name != nullptr ? raw_name : "");
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        const char* symlink = archive_entry_symlink(entry);
        bool safe = relative.has_value() && !relative->empty() &&
                    (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK || hardlink != nullptr);
        std::optional<fs::path> link_relative;
        if (safe && hardlink != nullptr) {
            link_relative = core::checked_entry_path(hardlink);
            safe = link_relative.has_value() && !link_relative->empty();
        }
        if (safe && type == AE_IFLNK) safe = symlink != nullptr && link_stays_inside(*relative, symlink);
        if (!safe) {
            say("Skipping unsafe archive entry: " + std::string(raw_name != nullptr ? raw_name : ""));
            continue;
        }
        archive_entry_set_pathname(entry, (destination / *relative).c_str());
        if (link_relative) archive_entry_set_hardlink(entry, (destination / *link_relative).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return core::fail(archive_error_string(writer.get()));
        if (archive_entry_size(entry) > 0 && hardlink == nullptr) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read < ARCHIVE_WARN) return core::fail(archive_error_string(reader.get()));
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                    return core::fail(archive_error_string(writer.get()));
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return core::fail(archive_error_string(writer.get()));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return core::fail(archive_error_string(writer.get()));
    return {};
}

}  // namespace

core::Result<void> extract_archive(const fs::path& archive, const fs::path& destination) {
    const std::string name = archive.string();
    if (name.ends_with(".tar.gz")) {
        say("Extracting tar.gz archive on Linux");
        if (auto made = core::create_private_directories(destination); !made) return made;
        if (auto done = extract_tar_gz(archive, destination); !done) return done;
        say("Tar.gz archive extracted successfully");
        return {};
    }
    if (name.ends_with(".zip")) {
        say("Extracting zip archive on Linux");
        core::UnpackOptions options;
        options.limits = core::ArchiveLimits::from_environment();
        options.unsafe = core::UnsafeEntries::kSkip;
        options.recorded_modes = true;
        if (auto done = core::unpack_zip_checked(archive, destination, options); !done) {
            say("Error extracting zip: " + done.error());
            return core::fail("Failed to extract zip: " + done.error());
        }
        say("Zip archive extracted successfully");
        return {};
    }
    if (name.ends_with(".squashfs")) {
        say("DMG file detected, will be handled directly by launch_dmg_installer function");
        return {};
    }
    return core::fail("Unsupported file format on Unix: " + name);
}

}  // namespace handlers::update
