// Exclusive creation of the next free upload name.
#include "handlers/image_tree/upload_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace handlers::image_tree {

namespace {
// Far beyond any real folder; stops a loop over a folder that refuses every name for another reason.
constexpr int kMaxCandidates = 100000;
}  // namespace

core::Result<UploadName> unique_upload_filename(const std::filesystem::path& folder, std::string_view stem,
                                                std::string_view extension) {
    for (int n = 0; n < kMaxCandidates; ++n) {
        std::string name(stem);
        if (n > 0) name += "_" + std::to_string(n);
        name += ".";
        name += extension;
        const std::filesystem::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return UploadName{name, "user/images/" + name};
        }
        if (errno != EEXIST) return core::fail("Failed to create file: " + std::string(std::strerror(errno)));
    }
    return core::fail("Failed to create file: no free name");
}

}  // namespace handlers::image_tree
