// Whole-file reads (see whole_file.h).
#include "core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace core {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    // Grows as pieces arrive, so the result never depends on a size reported beforehand.
    std::string text;
    struct stat info {};
    // Opening a folder with O_RDONLY succeeds, so it has to be caught here, before the first read.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(std::strerror(EISDIR));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal arrived before any byte was read; the read is simply repeated.
            if (errno == EINTR) continue;
            // close may overwrite errno, so the read's reason is kept first.
            const int saved = errno;
            ::close(fd);
            return fail(std::strerror(saved));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    Result<std::string> text = read_whole_file(path);
    // A failed read skips this check and keeps its own error.
    if (text && !is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace core
