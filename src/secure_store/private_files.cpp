// Reading, private folders and files, and per-path locks for the secure store.
#include "secure_store/private_files.h"

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/fd_write.h"

namespace secure_store {

namespace fs = std::filesystem;

// Wraps the POSIX file calls the secure store needs and reports failures as the system's error
// text without the path, leaving any prefix to the caller. The only state kept between calls is
// the lock table; no function here takes a path's lock itself, so callers hold the mutex from
// lock_for_path around the steps they need serialised.
void print_error_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    core::write_fully(STDERR_FILENO, line);
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

core::Result<std::string> read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail(errno_text(errno));
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return core::fail(errno_text(error));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

core::Result<void> create_private_directories(const fs::path& folder) {
    if (folder.empty()) return {};
    fs::path current;
    for (const fs::path& part : folder) {
        // For "a/b" this makes "a", then "a/b"; folders that already exist keep their mode.
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return core::fail(errno_text(errno));
        // stat follows links, so a link to a folder is accepted as a parent.
        struct stat info {};
        if (::stat(current.c_str(), &info) != 0) return core::fail(errno_text(errno));
        if (!S_ISDIR(info.st_mode)) return core::fail(errno_text(ENOTDIR));
    }
    return {};
}

core::Result<void> write_private_file(const fs::path& path, std::string_view content) {
    return core::write_private_file_atomic(path, content);
}

bool path_present(const fs::path& path) {
    // lstat looks at the link itself, so a dangling link counts as present.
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
    // Normalising is textual: "a/./b" and "a/b" share a mutex, but links are not resolved.
    const std::string key = path.lexically_normal().string();
    std::lock_guard lock(table_mutex);
    std::unique_ptr<std::mutex>& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    // The reference outlives the table lock because the mutex sits on the heap and its entry
    // stays.
    return *slot;
}

}  // namespace secure_store
