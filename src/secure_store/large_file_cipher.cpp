// STREAM (big-endian 32-bit counter) over XChaCha20-Poly1305, one segment at a time.
#include "secure_store/large_file_cipher.h"

#include <cerrno>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/xchacha20poly1305.h"
#include "secure_store/key_settings.h"
#include "core/private_files.h"
#include "core/staged_file.h"

namespace secure_store {
namespace {

namespace fs = std::filesystem;

// Encrypts and decrypts files as a chain of separately authenticated segments, and decodes the key
// setting into the key and the stream nonce. Both directions run the same loop: fill a buffer
// through Source, derive the nonce from the counter and the last flag, seal or open, write to the
// staged file, then commit after the last segment. A short read is what marks the last segment, so
// both loops rely on read_full stopping early only at the end of the file. The cipher functions
// take key and nonce as arguments and never read the setting themselves.
constexpr std::uint32_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();

// Takes both letter cases; -1 marks any other character, which the decoder turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The nonce of one segment: stream nonce, big-endian counter, last-segment flag.
std::array<std::uint8_t, core::kXChaChaNonceBytes> segment_nonce(std::span<const std::uint8_t> stream_nonce,
                                                                 std::uint32_t counter, bool last) {
    // The stream nonce fills indexes 0 to 18, so the copy relies on sizes_ok having passed first.
    // Counter 258 in a middle segment makes the last five bytes 0, 1 and 2 after a leading 0, then
    // flag 0.
    std::array<std::uint8_t, core::kXChaChaNonceBytes> nonce{};
    std::copy(stream_nonce.begin(), stream_nonce.end(), nonce.begin());
    nonce[19] = static_cast<std::uint8_t>(counter >> 24);
    nonce[20] = static_cast<std::uint8_t>(counter >> 16);
    nonce[21] = static_cast<std::uint8_t>(counter >> 8);
    nonce[22] = static_cast<std::uint8_t>(counter);
    nonce[23] = last ? 1 : 0;
    return nonce;
}

// A source file open for reading, closed when dropped.
class Source {
public:
    static core::Result<Source> open(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return core::fail("Failed to open " + path.string() + ": " + core::errno_text(errno));
        return Source(path, fd);
    }
    // The moved-from object gives up its descriptor, otherwise both destructors would close the
    // same number.
    Source(Source&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }
    Source(const Source&) = delete;
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Fills `buffer` as far as the file allows; fewer bytes only at the end of the file.
    core::Result<std::size_t> read_full(std::span<std::uint8_t> buffer) {
        std::size_t filled = 0;
        // One read may return less than asked for before the end of the file, so it repeats until
        // the buffer is full; otherwise a middle segment could be taken for the last.
        while (filled < buffer.size()) {
            const ssize_t n = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                return core::fail("Failed to read " + path_.string() + ": " + core::errno_text(errno));
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        return filled;
    }

private:
    Source(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_ = -1;
};

// Spans carry their length only at run time, so this check stands in for the fixed sizes of
// LargeFileKey and StreamNonce.
bool sizes_ok(std::span<const std::uint8_t> key, std::span<const std::uint8_t> stream_nonce) {
    return key.size() == kLargeFileKeyBytes && stream_nonce.size() == kStreamNonceBytes;
}

}  // namespace

core::Result<LargeFileKey> decode_large_file_constant() {
    const std::string setting = large_file_key_setting();
    if (setting.size() != 2 * kLargeFileKeyBytes) return core::fail("Invalid large-file key setting");
    LargeFileKey key{};
    // Two digits make one byte, high digit first: "7f" gives 7 * 16 + 15 = 127.
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hex_value(setting[2 * i]);
        const int low = hex_value(setting[2 * i + 1]);
        if (high < 0 || low < 0) return core::fail("Invalid large-file key setting");
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

core::Result<LargeFileKey> decode_large_file_key() {
    core::Result<LargeFileKey> key = decode_large_file_constant();
    if (!key) return core::fail("Decoding key failed");
    return key;
}

core::Result<StreamNonce> decode_large_file_nonce() {
    // The whole setting is decoded, so a bad digit beyond the first 19 bytes fails the nonce as
    // well.
    core::Result<LargeFileKey> bytes = decode_large_file_constant();
    if (!bytes) return core::fail("Decoding nonce failed");
    StreamNonce nonce{};
    std::copy_n(bytes->begin(), nonce.size(), nonce.begin());
    return nonce;
}

core::Result<void> encrypt_large_file(const fs::path& source, const fs::path& destination,
                                      std::span<const std::uint8_t> key, std::span<const std::uint8_t> stream_nonce) {
    // Checked before either file is opened, so a wrong length leaves the disk untouched.
    if (!sizes_ok(key, stream_nonce)) return core::fail("Encrypting large file: invalid key or nonce length");
    core::Result<Source> in = Source::open(source);
    if (!in) return core::fail(in.error());
    core::Result<core::StagedFile> out = core::StagedFile::create(destination);
    if (!out) return core::fail(out.error());

    std::array<std::uint8_t, kPlainSegmentBytes> buffer{};
    for (std::uint32_t counter = 0;; ++counter) {
        core::Result<std::size_t> read = in->read_full(buffer);
        if (!read) return core::fail(read.error());
        // 1200 bytes give segments of 500, 500 and 200, sealed to 516 + 516 + 216 = 1248. With
        // 1000 bytes the third read returns 0, and that empty segment is the last.
        const bool last = *read < kPlainSegmentBytes;
        // Stops before the counter could wrap to 0 and repeat a nonce within the stream; the
        // highest counter value is still usable for a last segment.
        if (!last && counter == kMaxCounter) return core::fail("Encrypting large file: too many segments");
        const auto nonce = segment_nonce(stream_nonce, counter, last);
        core::Result<core::Bytes> sealed =
            core::xchacha20poly1305_seal(key, nonce, std::span(buffer.data(), *read));
        if (!sealed) return core::fail("Encrypting large file: " + sealed.error());
        if (auto written = out->write(*sealed); !written) return core::fail(written.error());
        if (last) break;
    }
    return out->commit();
}

core::Result<void> decrypt_large_file(const fs::path& source, const fs::path& destination,
                                      std::span<const std::uint8_t> key, std::span<const std::uint8_t> stream_nonce) {
    if (!sizes_ok(key, stream_nonce)) return core::fail("Decrypting large file: invalid key or nonce length");
    core::Result<Source> in = Source::open(source);
    if (!in) return core::fail(in.error());
    core::Result<core::StagedFile> out = core::StagedFile::create(destination);
    if (!out) return core::fail(out.error());

    std::array<std::uint8_t, kSealedSegmentBytes> buffer{};
    for (std::uint32_t counter = 0;; ++counter) {
        core::Result<std::size_t> read = in->read_full(buffer);
        if (!read) return core::fail(read.error());
        // Reached when the data ends on a multiple of 516, including an empty source: 1032 bytes
        // open as two middle segments, then nothing follows.
        if (*read == 0) return core::fail("Decrypting large file: the last segment is missing");
        // The flag is inferred from the length, not stored. A file cut inside a segment yields a
        // short read, gets the last-segment nonce and fails to authenticate.
        const bool last = *read < kSealedSegmentBytes;
        if (!last && counter == kMaxCounter) return core::fail("Decrypting large file: too many segments");
        const auto nonce = segment_nonce(stream_nonce, counter, last);
        core::Result<core::Bytes> opened =
            core::xchacha20poly1305_open(key, nonce, std::span(buffer.data(), *read));
        if (!opened) return core::fail("Decrypting large file: " + opened.error());
        // Plaintext is staged before later segments have been checked; it reaches the destination
        // only through the commit below.
        if (auto written = out->write(*opened); !written) return core::fail(written.error());
        if (last) break;
    }
    return out->commit();
}

}  // namespace secure_store
