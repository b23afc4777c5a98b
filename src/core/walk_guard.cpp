// The walk guard: folders on the walk's current path, by device and inode.
#include "core/walk_guard.h"

#include <sys/stat.h>

namespace core {

bool WalkGuard::enter(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return true;
    return open_.insert({info.st_dev, info.st_ino}).second;
}

void WalkGuard::leave(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) open_.erase({info.st_dev, info.st_ino});
}

}  // namespace core
