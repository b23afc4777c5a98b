// The one running instance on a data folder when no session bus can decide it: an advisory lock
// (flock) on the file "instance.lock" inside the folder, held as long as the process lives. A
// second launch on the same folder finds it held and ends before it touches the store.
//
//   auto lock = app::lock_data_folder(data_dir);
//   if (lock && !lock->held()) return 0;  // another instance runs on this folder
#pragma once

#include <filesystem>

#include "core/result.h"

namespace app {

inline constexpr const char* kInstanceLockFile = "instance.lock";

class DataFolderLock {
public:
    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock();  // releases the lock when this process holds it

    // True when this process holds the folder; false when another holds it.
    bool held() const { return held_; }

private:
    friend core::Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);
    DataFolderLock(int fd, bool held) : fd_(fd), held_(held) {}

    int fd_ = -1;
    bool held_ = false;
};

// Creates the folder (private, 0700, with missing parents) and the lock file in it (0600, never
// through a link), then tries to lock it without waiting. The descriptor is not inherited by the
// programs this process starts. Fails with the system's reason when the folder or the file cannot
// be made or the file cannot be locked at all.
core::Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace app
