// Temp file + fsync + rename + folder fsync, the usual recipe for a crash-safe replace.
#include "core/atomic_file.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kPrivateFileMode = 0600;
// Keeps ".<name>.tmp-<random>" under the usual 255-byte name limit.
constexpr size_t kMaxNameInTempName = 200;

Result<void> failure(const fs::path& path, int error) {
    return fail("Failed to write " + path.string() + ": " + std::error_code(error, std::generic_category()).message());
}

std::string random_suffix() {
    [[maybe_unused]] static const int ready = sodium_init();
    constexpr std::string_view kHexDigits = "0123456789abcdef";
    unsigned char bytes[6];
    randombytes_buf(bytes, sizeof bytes);
    std::string out;
    for (const unsigned char b : bytes) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0x0f]);
    }
    return out;
}

bool write_all(int fd, std::span<const uint8_t> content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content = content.subspan(static_cast<size_t>(n));
    }
    return true;
}

// Makes the rename itself durable.
bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// `forced_mode`: the exact mode of the temp file and so of the result; otherwise new files get
// kNewFileMode and replaced files keep theirs.
Result<void> write_atomic(const fs::path& path, std::span<const uint8_t> content, std::optional<mode_t> forced_mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    if (name.empty()) return failure(path, EISDIR);

    // A replaced file keeps its permission bits; fchmod below sets them exactly, past the umask.
    struct stat existing {};
    const bool replacing = !forced_mode && ::stat(path.c_str(), &existing) == 0;
    const mode_t create_mode = forced_mode.value_or(kNewFileMode);

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder / ("." + name.substr(0, kMaxNameInTempName) + ".tmp-" + random_suffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failure(path, errno);

    auto abandon = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return failure(path, error);
    };

    if (replacing && ::fchmod(fd, existing.st_mode & 0777) != 0) return abandon(errno);
    if (forced_mode && ::fchmod(fd, *forced_mode) != 0) return abandon(errno);
    if (!write_all(fd, content)) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return abandon(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
    // The new content is in place; a folder that cannot be synced still counts as a failure
    // because the replace may not survive a crash.
    if (!sync_folder(folder)) return failure(path, errno);
    return {};
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::span<const uint8_t> content) {
    return write_atomic(path, content, std::nullopt);
}

Result<void> write_private_file_atomic(const fs::path& path, std::string_view content) {
    return write_atomic(path, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
                        kPrivateFileMode);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view content) {
    return write_file_atomic(path, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

}  // namespace core
