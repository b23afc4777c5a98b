// Lossless WebP files through libwebp (see webp_file.h).
#include "handlers/feedback/webp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <webp/encode.h>

namespace handlers::feedback {
namespace fs = std::filesystem;

// Writes the picture in one pass: it creates the file, checks the picture, encodes it into memory
// and writes the bytes through stdio. Once the file exists, every failure closes and removes it
// before the error is returned, so no partial file stays behind.
core::Result<void> save_webp_image(const RgbaImage& image, const fs::path& path) {
    // Private to the user: screenshots of the app can show the user's data.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* raw = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (raw == nullptr) {
        // Saved before close, which may overwrite errno; it comes from open when fd is negative,
        // else from fdopen.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        return core::fail("Failed to create WebP file: " + std::error_code(error, std::generic_category()).message());
    }
    // From here the stream owns fd, so closing the stream closes both.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
    const auto failed = [&](const std::string& cause) {
        file.reset();
        std::error_code ignored;
        fs::remove(path, ignored);
        return core::fail("Failed to encode WebP: " + cause);
    };

    if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION ||
        image.height > WEBP_MAX_DIMENSION) {
        return failed("the picture is " + std::to_string(image.width) + "x" + std::to_string(image.height));
    }
    // The encoder trusts the stride, width * 4 bytes a row, and would read past a shorter buffer.
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) return failed("bad pixel buffer");
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                               static_cast<int>(image.height), static_cast<int>(image.width * 4),
                                               &encoded);
    std::unique_ptr<uint8_t, void (*)(void*)> owned(encoded, &WebPFree);
    if (size == 0 || encoded == nullptr) return failed("the encoder failed");
    if (std::fwrite(encoded, 1, size, file.get()) != size) {
        return failed(std::error_code(errno, std::generic_category()).message());
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up here rather than in
    // fwrite.
    if (std::fflush(file.get()) != 0) return failed(std::error_code(errno, std::generic_category()).message());
    // Released first, because a stream may not be closed twice, even when fclose fails.
    std::FILE* closing = file.release();
    if (std::fclose(closing) != 0) {
        std::error_code ignored;
        const std::string cause = std::error_code(errno, std::generic_category()).message();
        fs::remove(path, ignored);
        return core::fail("Failed to encode WebP: " + cause);
    }
    return {};
}

}  // namespace handlers::feedback
