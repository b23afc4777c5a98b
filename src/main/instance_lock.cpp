// The data folder's instance lock (see instance_lock.h).
#include "main/instance_lock.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/private_files.h"

namespace app {

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor of the open file releases its lock
}

core::Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir) {
    if (auto made = core::create_private_directories(data_dir); !made) return core::fail(made.error());
    const std::string path = (data_dir / kInstanceLockFile).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return core::fail(path + ": " + core::errno_text(errno));
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return core::fail(path + ": not a regular file");
    }
    // One left by an older or foreign run keeps no wider mode.
    if ((info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return DataFolderLock(fd, true);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return DataFolderLock(-1, false);
    return core::fail(path + ": " + core::errno_text(error));
}

}  // namespace app
