// Guards a folder walk that follows links into folders: a folder that is one of its own ancestors
// (reached again through a link) is not walked again, so a link loop ends instead of recursing
// until the stack or the machine gives out.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <utility>

namespace core {

class WalkGuard {
public:
    // True when `folder` may be walked now (it is not already on the current path of the walk);
    // a folder that cannot be looked at is allowed, its listing then reports the error.
    bool enter(const std::filesystem::path& folder);
    // Called when the walk of a folder `enter` allowed has finished.
    void leave(const std::filesystem::path& folder);

private:
    std::set<std::pair<dev_t, ino_t>> open_;
};

}  // namespace core
