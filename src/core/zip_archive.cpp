// Packing zip archives with libzip.
#include "core/zip_archive.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <zip.h>

#include "core/whole_file.h"
#include "core/unicode_case.h"
#include "core/zip_handles.h"

namespace core {
namespace {

namespace fs = std::filesystem;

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
