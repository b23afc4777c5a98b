// Checked zip unpacking with libzip: a first pass decides every entry's place and kind, a second
// writes them through temp files, counting bytes.
#include "handlers/import/archive_unpack.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/staged_file.h"
#include "core/zip_handles.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

using Archive = core::ZipArchive;
using EntryReader = core::ZipEntry;

// One entry to write: where, and whether it is a folder.
struct PlannedEntry {
    // The second pass reopens the entry by this position rather than by name, since a zip may hold
    // the same name twice.
    zip_uint64_t index;
    // The name as the archive spells it, used only in messages; places on disk come from relative.
    std::string name;
    // The result of checked_entry_path, and never empty for a planned entry.
    fs::path relative;
    bool is_folder;
};


// Makes the folders of `relative` below `target`, refusing to pass through a link or a file that
// is already there, so nothing is ever written outside the target.
core::Result<void> make_folders(const fs::path& target, const fs::path& relative) {
    // Grows by one level per round: "a/b" checks target/a, then target/a/b. An empty relative path
    // does nothing.
    fs::path current = target;
    for (const fs::path& part : relative) {
        current /= part;
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder
        // and is refused below. A missing level yields a not-found status and is created.
        const fs::file_status status = fs::symlink_status(current, ec);
        if (fs::is_directory(status)) continue;
        if (fs::exists(status)) return core::fail("Failed to create " + current.string() + ": not a folder");
        if (auto made = core::create_private_directories(current); !made) {
            return core::fail("Failed to create " + current.string() + ": " + made.error());
        }
    }
    return {};
}

core::Result<void> write_file(zip_t* archive, const PlannedEntry& entry, const fs::path& destination,
                              std::uint64_t& written, const ArchiveLimits& limits) {
    EntryReader reader(zip_fopen_index(archive, entry.index, 0));
    if (!reader) return core::fail("Failed to read " + entry.name + ": " + zip_strerror(archive));
    core::Result<core::StagedFile> out = core::StagedFile::create(destination);
    if (!out) return core::fail(out.error());
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        const zip_int64_t n = zip_fread(reader.get(), buffer.data(), buffer.size());
        if (n < 0) return core::fail("Failed to read " + entry.name + ": " + zip_file_strerror(reader.get()));
        if (n == 0) break;
        // written runs across all entries, and is checked before the chunk goes out. With a limit
        // of 100,000, a first chunk of 65,536 passes and a second full one makes 131,072 and
        // stops. Reaching the limit exactly is allowed. Counting real bytes matters because
        // declared sizes can be missing or wrong.
        written += static_cast<std::uint64_t>(n);
        if (written > limits.max_bytes) {
            return core::fail("Archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
        }
        if (auto put = out->write(std::span(buffer.data(), static_cast<std::size_t>(n))); !put) return put;
    }
    // Reached only after the entry has been read to its end, so each early return above leaves the
    // staged file uncommitted.
    return out->commit();
}

}  // namespace

ArchiveLimits archive_limits() {
    ArchiveLimits limits;
    // Only the byte limit comes from the settings; the other limits keep their defaults.
    limits.max_bytes = ImportSettings::from_environment().max_bytes;
    return limits;
}

// No value means a refused name, while an empty path means the name stands for the top folder.
// "a/./b//c.txt" gives "a/b/c.txt", "./" gives an empty path, and "a/../b" is refused even though
// it would stay inside.
std::optional<fs::path> checked_entry_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
    fs::path out;
    std::size_t start = 0;
    // The bound includes name.size() because a trailing separator puts start exactly there: for
    // "a/" the last part is empty and start then moves past the end.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= fs::path(std::string(part));
        start = end + 1;
    }
    return out;
}

// Refusals based on names, kinds or declared sizes happen before the target is touched. A failure
// in the second pass leaves the files committed so far in place, so the caller has to deal with a
// partly filled target.
core::Result<std::size_t> unpack_zip_checked(const fs::path& archive_path, const fs::path& target,
                                             const ArchiveLimits& limits, UnsafeEntries unsafe) {
    int code = 0;
    Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
    if (!archive) return core::fail("Failed to open zip archive: " + core::zip_open_error_text(code));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return core::fail("Failed to open zip archive: " + std::string(zip_strerror(archive.get())));
    if (static_cast<std::uint64_t>(count) > limits.max_entries) {
        return core::fail("Archive has too many entries (" + std::to_string(count) + ")");
    }

    // First pass: every entry's place and kind, and the declared total, before anything is written.
    std::vector<PlannedEntry> planned;
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks which fields it filled in, so the name is used only when its bit is set.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            return core::fail("Failed to open zip archive: " + std::string(zip_strerror(archive.get())));
        }
        const std::string name = stat.name;
        // Folders are recognised by a trailing separator in the name.
        const bool is_folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        const std::optional<fs::path> relative = checked_entry_path(name);
        // An empty path is fine for a folder such as "./" but not for a file, which would have no
        // name to be written under.
        const bool bad_path = !relative || (!is_folder && relative->empty());
        const bool special = !bad_path && core::is_special_zip_entry(archive.get(), index);
        if (bad_path || special) {
            if (unsafe == UnsafeEntries::kRefuse) {
                return core::fail(bad_path ? "Invalid file path in archive" : "Invalid file type in archive");
            }
            core::print_line("Skipping file with invalid path at index " + std::to_string(i));
            continue;
        }
        if (relative->empty()) continue;  // the top folder itself
        // Entries without a declared size add nothing here; write_file still counts their bytes.
        if (!is_folder && (stat.valid & ZIP_STAT_SIZE)) declared += stat.size;
        if (declared > limits.max_bytes) {
            return core::fail("Archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
        }
        planned.push_back(PlannedEntry{index, name, *relative, is_folder});
    }

    if (auto made = core::create_private_directories(target); !made) {
        return core::fail("Failed to create " + target.string() + ": " + made.error());
    }
    std::uint64_t written = 0;
    std::size_t files = 0;
    for (const PlannedEntry& entry : planned) {
        // A file's parents are made as well, since a zip need not list its folders: "a/b.txt"
        // needs "a", while a top-level "b.txt" needs nothing.
        const fs::path folder = entry.is_folder ? entry.relative : entry.relative.parent_path();
        if (auto made = make_folders(target, folder); !made) return core::fail(made.error());
        if (entry.is_folder) continue;
        if (auto put = write_file(archive.get(), entry, target / entry.relative, written, limits); !put) {
            return core::fail(put.error());
        }
        // Folders and skipped entries are not part of the returned count.
        ++files;
    }
    return files;
}

}  // namespace handlers::import
