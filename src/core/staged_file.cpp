// Temp file, fsync and rename for content that is produced piece by piece.
#include "core/staged_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/uuid.h"
#include "core/private_files.h"

namespace core {

namespace fs = std::filesystem;

core::Result<StagedFile> StagedFile::create(const fs::path& destination) {
    // A bare name such as "out.bin" has no parent path, so "." stands in. The temp file has to
    // share the destination's folder because rename() cannot cross file systems.
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const std::string name = destination.filename().string();
    if (name.empty()) return core::fail("Failed to create " + destination.string() + ": " + errno_text(EISDIR));
    // A short prefix of the name keeps the temp name under the 255-byte limit.
    const fs::path temp = folder / ("." + name.substr(0, 150) + ".part-" + core::uuid_v4());
    // O_EXCL makes an existing file of that name an error instead of something to write into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return core::fail("Failed to create " + destination.string() + ": " + errno_text(errno));
    return StagedFile(destination, temp, fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      committed_(other.committed_) {
    // With the descriptor gone, write() and commit() on the moved-from object fail with EBADF, and
    // its destructor closes nothing.
    other.fd_ = -1;
    other.committed_ = true;  // the moved-from object owns nothing to clean up
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

core::Result<void> StagedFile::failure(int error) const {
    return core::fail("Failed to write " + destination_.string() + ": " + errno_text(error));
}

core::Result<void> StagedFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return failure(EBADF);
    // One ::write may take only part of the span: if 4 of 10 bytes go out, the next pass offers
    // the remaining 6.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

core::Result<void> StagedFile::commit() {
    if (fd_ < 0) return failure(EBADF);
    // The sync comes before the rename, so the destination's name is not given to content that has
    // yet to reach the disk.
    if (::fsync(fd_) != 0) return failure(errno);
    const int closed = ::close(fd_);
    // Cleared even when close fails, since the destructor would otherwise close a number that
    // another thread may have been given meanwhile.
    fd_ = -1;
    if (closed != 0) return failure(errno);
    if (::rename(temp_.c_str(), destination_.c_str()) != 0) return failure(errno);
    committed_ = true;
    return {};
}

}  // namespace core
