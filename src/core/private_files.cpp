// Private folders and files, and per-path locks.
#include "core/private_files.h"

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"

namespace core {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

core::Result<void> create_private_directories(const fs::path& folder) {
    // An empty path has no parts to make and counts as success.
    if (folder.empty()) return {};
    fs::path current;
    for (const fs::path& part : folder) {
        current /= part;
        // Trying mkdir first, instead of looking first, means a folder that another process makes
        // at the same moment ends as EEXIST and is accepted.
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return core::fail(errno_text(errno));
        struct stat info {};
        // stat follows links, so a link to a folder is accepted as a part of the path.
        if (::stat(current.c_str(), &info) != 0) return core::fail(errno_text(errno));
        if (!S_ISDIR(info.st_mode)) return core::fail(errno_text(ENOTDIR));
    }
    return {};
}

core::Result<void> make_data_folder_private(const fs::path& folder) {
    if (auto created = create_private_directories(folder); !created) return created;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return core::fail(errno_text(errno));
    // The folder's own mode marks the work as done. It is therefore changed last, and a walk cut
    // short by the end of the process is repeated on the next call.
    if ((info.st_mode & 0777) == 0700) return {};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat entry {};
        if (::lstat(it->path().c_str(), &entry) != 0 || S_ISLNK(entry.st_mode)) continue;
        // Bits are only taken away: 0644 becomes 0600 and 0755 becomes 0700.
        if ((entry.st_mode & 077) != 0) (void)::chmod(it->path().c_str(), entry.st_mode & 0700);
    }
    if (::chmod(folder.c_str(), 0700) != 0) return core::fail(errno_text(errno));
    return {};
}

void use_private_file_modes() { ::umask(077); }

core::Result<void> write_private_file(const fs::path& path, std::string_view content) {
    return core::write_private_file_atomic(path, content);
}

bool path_present(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_link_at(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::mutex& lock_for_path(const fs::path& path) {
    static std::mutex table_mutex;
    // Entries are never removed: one small mutex per file name the app ever saved.
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    // Normalising works on the text alone: a/./b and a/b share a lock, but links are not resolved,
    // and a relative and an absolute spelling get different locks.
    const std::string key = path.lexically_normal().string();
    // This covers the lookup only; the caller receives the path's mutex unlocked.
    std::lock_guard lock(table_mutex);
    std::unique_ptr<std::mutex>& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace core
