// Unpacking and packing zip archives with libzip.
#include "core/zip_archive.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <zip.h>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/whole_file.h"
#include "core/staged_file.h"
#include "core/unicode_case.h"
#include "core/zip_handles.h"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAssetsPrefix = "assets_V6";

using ArchiveReader = ZipArchive;
using EntryReader = ZipEntry;

std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// True when `path` (made absolute and with links resolved as far as it exists) lies in `folder`.
bool stays_inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path real_folder = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path real_path = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto f = real_folder.begin();
    auto p = real_path.begin();
    for (; f != real_folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing empty part of a folder written with "/"
        if (p == real_path.end() || *f != *p) return false;
    }
    return true;
}

// Copies one entry's bytes into `destination` through a private temp file.
core::Result<void> write_entry(zip_t* archive, zip_uint64_t index, const fs::path& destination) {
    EntryReader entry(zip_fopen_index(archive, index, 0));
    if (!entry) return core::fail(zip_strerror(archive));
    core::Result<StagedFile> out = StagedFile::create(destination);
    if (!out) return core::fail(out.error());
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return core::fail(zip_file_strerror(entry.get()));
        if (n == 0) break;
        if (auto written = out->write(std::span(buffer.data(), static_cast<std::size_t>(n))); !written) return written;
    }
    return out->commit();
}

// A time_t that libzip, which writes local time, turns into the fields of `now` in UTC.
std::time_t utc_fields_as_local(std::time_t now) {
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    utc.tm_isdst = -1;
    return std::mktime(&utc);
}

struct PackState {
    zip_t* archive;
    std::time_t mtime;
    std::string error;
};

bool set_entry_options(PackState& state, zip_int64_t index) {
    if (zip_set_file_compression(state.archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_mtime(state.archive, static_cast<zip_uint64_t>(index), state.mtime, 0) != 0) {
        state.error = zip_strerror(state.archive);
        return false;
    }
    return true;
}

bool add_directory(PackState& state, const std::string& name) {
    if (name.empty()) return true;
    const zip_int64_t index = zip_dir_add(state.archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        state.error = zip_strerror(state.archive);
        return false;
    }
    return set_entry_options(state, index);
}

bool add_file(PackState& state, const fs::path& path, const std::string& name) {
    // Read whole now, so the archive holds the content as it was when the walk met the file.
    core::Result<std::string> content = read_whole_file(path);
    if (!content) {
        state.error = "Failed to read " + path.string() + ": " + content.error();
        return false;
    }
    void* copy = std::malloc(std::max<std::size_t>(content->size(), 1));
    if (copy == nullptr) {
        state.error = "out of memory";
        return false;
    }
    std::memcpy(copy, content->data(), content->size());
    zip_source_t* source = zip_source_buffer(state.archive, copy, content->size(), 1);  // libzip frees it
    if (source == nullptr) {
        std::free(copy);
        state.error = zip_strerror(state.archive);
        return false;
    }
    const zip_int64_t index = zip_file_add(state.archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        state.error = zip_strerror(state.archive);
        return false;
    }
    return set_entry_options(state, index);
}

// Adds `path` named `name`, then (a real folder only) its content, depth first.
bool pack(PackState& state, const fs::path& path, const std::string& name) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec) {
        state.error = path.string() + ": " + ec.message();
        return false;
    }
    if (fs::is_regular_file(fs::status(path, ec))) return add_file(state, path, name);
    if (!add_directory(state, name)) return false;
    if (!fs::is_directory(own)) return true;  // a link to a folder, or something else: not followed
    fs::directory_iterator it(path, ec);
    if (ec) {
        state.error = path.string() + ": " + ec.message();
        return false;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string child = name + "/" + lossy_utf8(entry.path().filename().string());
        if (!pack(state, entry.path(), child)) return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> entry_target_path(std::string_view entry_name) {
    if (entry_name.empty() || entry_name.front() == '/' || entry_name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::vector<std::string_view> parts = components(entry_name);
    int depth = 0;
    for (const std::string_view part : parts) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return std::nullopt;
    }
    std::size_t first = 0;
    while (first < parts.size() && parts[first] == kAssetsPrefix) ++first;
    std::vector<std::string_view> kept;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (parts[i] != "..") {
            kept.push_back(parts[i]);
        } else if (kept.empty()) {
            return std::nullopt;  // would leave the target
        } else {
            kept.pop_back();
        }
    }
    fs::path out;
    for (const std::string_view part : kept) out /= fs::path(std::string(part));
    return out;
}

core::Result<std::vector<fs::path>> extract_zip_to_dir(const fs::path& archive_path, const fs::path& target) {
    core::print_line("Opening zip file: " + archive_path.string());
    int code = 0;
    ArchiveReader archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
    if (!archive) return core::fail(zip_open_error_text(code));
    core::print_line("Extracting to target directory: " + target.string());

    std::vector<fs::path> written;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            return core::fail(zip_strerror(archive.get()));
        }
        const std::string_view name = stat.name;
        const bool is_folder = !name.empty() && name.back() == '/';
        const std::optional<fs::path> relative = entry_target_path(name);
        const fs::path joined = relative ? (relative->empty() ? target : target / *relative) : fs::path();
        if (!relative || (!is_folder && relative->empty()) || !stays_inside(joined, target)) {
            core::print_line("Skipping file with invalid path at index " + std::to_string(i));
            continue;
        }
        core::print_line("Extracting: " + joined.string());
        if (is_folder) {
            if (auto made = create_private_directories(joined); !made) {
                return core::fail("Failed to create " + joined.string() + ": " + made.error());
            }
            continue;
        }
        if (auto made = create_private_directories(joined.parent_path()); !made) {
            return core::fail("Failed to create " + joined.parent_path().string() + ": " + made.error());
        }
        if (auto copied = write_entry(archive.get(), index, joined); !copied) return core::fail(copied.error());
        written.push_back(joined);
    }
    core::print_line("Extraction complete. Extracted " + std::to_string(written.size()) + " files");
    return written;
}

core::Result<void> zip_directory(const fs::path& source, const fs::path& destination) {
    int code = 0;
    zip_t* archive = zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return core::fail(zip_open_error_text(code));
    PackState state{archive, utc_fields_as_local(std::time(nullptr)), {}};
    const fs::path absolute = fs::absolute(source).lexically_normal();
    const fs::path named = absolute.has_filename() ? absolute : absolute.parent_path();
    if (!pack(state, source, lossy_utf8(named.filename().string()))) {
        zip_discard(archive);
        return core::fail(state.error);
    }
    // libzip writes the archive to a temp file beside the destination and renames it on close.
    if (zip_close(archive) != 0) {
        std::string error = zip_strerror(archive);
        zip_discard(archive);
        return core::fail(error);
    }
    ::chmod(destination.c_str(), 0600);
    return {};
}

}  // namespace core
