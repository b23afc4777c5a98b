// Sealed files and the container archive: AES-256-GCM streamed through a 1 MiB buffer, libzip for
// the archive.
#include "handlers/container/vrq_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "core/aes_gcm_stream.h"
#include "core/settings.h"
#include "core/text.h"

namespace handlers::container {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

std::string reason(int error) { return std::generic_category().message(error); }

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes and answers the errno of a failed close, or 0.
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Reads up to `buffer.size()` bytes, retrying short reads until the end of the file; answers the
// count (0 at the end) or -errno.
long read_some(int fd, std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long>(total);
}

// Writes all of `bytes`; answers 0 or errno.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

Fd open_for_reading(const fs::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

std::string temp_name_beside(const fs::path& target) {
    const core::Bytes random = core::random_bytes(6);
    std::string suffix;
    for (const auto b : random) suffix += fmt::format("{:02x}", b);
    return fmt::format(".{}.{}.partial", target.filename().string(), suffix);
}

}  // namespace

ContainerSettings ContainerSettings::from_environment() {
    ContainerSettings out;
    out.passphrase = core::settings::text(kContainerPassphraseVariable, out.passphrase);
    return out;
}

std::string container_passphrase() { return ContainerSettings::from_environment().passphrase; }

core::Sha256Digest container_key() { return core::sha256(container_passphrase()); }

core::Result<void> seal_file(const fs::path& source, const fs::path& target) {
    Fd in = open_for_reading(source);
    if (!in.valid()) return core::fail("Failed to read file: " + reason(errno));

    const core::Sha256Digest key = container_key();
    const core::Bytes nonce = core::random_bytes(kSealedNonceBytes);
    auto cipher = core::AesGcmStream::begin(core::AesGcmStream::Direction::seal, key, nonce);
    if (!cipher) return core::fail("Failed to encrypt: " + cipher.error());

    // Truncating the target must never truncate the source.
    std::error_code same_error;
    if (fs::equivalent(source, target, same_error)) {
        return core::fail("Failed to write encrypted file: the target is the source file");
    }
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid()) return core::fail("Failed to write encrypted file: " + reason(errno));
    auto failed = [&](std::string text) -> core::Result<void> {
        out.close();
        std::error_code ignored;
        fs::remove(target, ignored);
        return core::fail(std::move(text));
    };

    core::Bytes header(kSealedMagic.begin(), kSealedMagic.end());
    header.insert(header.end(), nonce.begin(), nonce.end());
    if (const int e = write_all(out.get(), header)) return failed("Failed to write encrypted file: " + reason(e));

    std::vector<std::uint8_t> buffer(kBufferBytes);
    core::Bytes sealed;
    sealed.reserve(kBufferBytes);
    for (;;) {
        const long n = read_some(in.get(), buffer);
        if (n < 0) return failed("Failed to read file: " + reason(static_cast<int>(-n)));
        if (n == 0) break;
        sealed.clear();
        if (auto ok = cipher->update(std::span(buffer.data(), static_cast<std::size_t>(n)), sealed); !ok) {
            return failed("Failed to encrypt: " + ok.error());
        }
        if (const int e = write_all(out.get(), sealed)) return failed("Failed to write encrypted file: " + reason(e));
    }
    auto tag = cipher->finish_seal();
    if (!tag) return failed("Failed to encrypt: " + tag.error());
    if (const int e = write_all(out.get(), *tag)) return failed("Failed to write encrypted file: " + reason(e));
    if (const int e = out.close()) return failed("Failed to write encrypted file: " + reason(e));
    return {};
}

core::Result<void> unseal_stream(const ByteSource& read, const fs::path& target) {
    // The first 17 bytes decide the layout.
    std::vector<std::uint8_t> buffer(kBufferBytes);
    std::size_t head_size = 0;
    while (head_size <= kSealedHeaderBytes) {
        const core::Result<std::size_t> n = read(std::span(buffer.data() + head_size, kSealedHeaderBytes + 1 - head_size));
        if (!n) return core::fail("Failed to read encrypted file: " + n.error());
        if (*n == 0) break;
        head_size += *n;
    }
    const bool current = head_size > kSealedHeaderBytes &&
                         std::equal(kSealedMagic.begin(), kSealedMagic.end(), buffer.begin());
    const std::string decrypt_failure = current ? "Failed to decrypt (VRQ2): " : "Failed to decrypt (legacy): ";

    core::Bytes nonce(kSealedNonceBytes, 0);
    // Bytes read but not yet given to the cipher; the last 16 of the data are the tag.
    core::Bytes pending;
    if (current) {
        std::copy_n(buffer.begin() + kSealedMagic.size(), kSealedNonceBytes, nonce.begin());
        pending.assign(buffer.begin() + kSealedHeaderBytes, buffer.begin() + static_cast<long>(head_size));
    } else {
        pending.assign(buffer.begin(), buffer.begin() + static_cast<long>(head_size));
    }

    const core::Sha256Digest key = container_key();
    auto cipher = core::AesGcmStream::begin(core::AesGcmStream::Direction::open, key, nonce);
    if (!cipher) return core::fail(decrypt_failure + cipher.error());

    const fs::path temp = target.parent_path() / temp_name_beside(target);
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return core::fail("Failed to write decrypted file: " + reason(errno));
    auto failed = [&](std::string text) -> core::Result<void> {
        out.close();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return core::fail(std::move(text));
    };

    core::Bytes plain;
    plain.reserve(kBufferBytes);
    for (;;) {
        if (pending.size() > core::kAesGcmTagBytes) {
            const std::size_t ready = pending.size() - core::kAesGcmTagBytes;
            plain.clear();
            if (auto ok = cipher->update(std::span(pending.data(), ready), plain); !ok) {
                return failed(decrypt_failure + ok.error());
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(ready));
            if (const int e = write_all(out.get(), plain)) {
                return failed("Failed to write decrypted file: " + reason(e));
            }
        }
        const core::Result<std::size_t> n = read(buffer);
        if (!n) return failed("Failed to read encrypted file: " + n.error());
        if (*n == 0) break;
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
    }
    if (auto ok = cipher->finish_open(pending); !ok) return failed(decrypt_failure + ok.error());
    if (::fsync(out.get()) != 0) return failed("Failed to write decrypted file: " + reason(errno));
    if (const int e = out.close()) return failed("Failed to write decrypted file: " + reason(e));
    std::error_code error;
    fs::rename(temp, target, error);
    if (error) return failed("Failed to write decrypted file: " + error.message());
    return {};
}

core::Result<void> unseal_file(const fs::path& source, const fs::path& target) {
    Fd in = open_for_reading(source);
    if (!in.valid()) return core::fail("Failed to read encrypted file: " + reason(errno));
    const ByteSource read = [&](std::span<std::uint8_t> buffer) -> core::Result<std::size_t> {
        const long n = read_some(in.get(), buffer);
        if (n < 0) return core::fail(reason(static_cast<int>(-n)));
        return static_cast<std::size_t>(n);
    };
    return unseal_stream(read, target);
}

bool fits_without_zip64(std::uint64_t sealed_bytes) {
    // libzip switches to ZIP64 for deflated entries above this size (its worst-case bound for
    // the compressed size staying under 4 GiB).
    constexpr std::uint64_t kMaxDeflateSize32 = 4293656963u;
    return sealed_bytes <= kMaxDeflateSize32;
}

struct ContainerWriter::State {
    zip_t* archive = nullptr;
    std::time_t mtime = 0;
    std::vector<fs::path> temp_files;

    ~State() {
        if (archive != nullptr) zip_discard(archive);
        remove_temp_files();
    }
    void remove_temp_files() {
        for (const auto& path : temp_files) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        temp_files.clear();
    }
    std::string archive_error() const { return zip_strerror(archive); }
};

ContainerWriter::ContainerWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContainerWriter::ContainerWriter(ContainerWriter&&) noexcept = default;
ContainerWriter& ContainerWriter::operator=(ContainerWriter&&) noexcept = default;
ContainerWriter::~ContainerWriter() = default;

core::Result<ContainerWriter> ContainerWriter::create(const fs::path& output, std::optional<std::time_t> entry_time) {
    // libzip writes the archive to a temp file beside the output at close and renames it into
    // place, so the output folder must exist and be writable now.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return core::fail("Failed to create zip file: " + reason(errno));
    std::error_code error;
    if (fs::is_directory(output, error)) return core::fail("Failed to create zip file: " + reason(EISDIR));

    int code = 0;
    zip_t* archive = zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t zip_error;
        zip_error_init_with_code(&zip_error, code);
        std::string text = zip_error_strerror(&zip_error);
        zip_error_fini(&zip_error);
        return core::fail("Failed to create zip file: " + text);
    }
    auto state = std::make_unique<State>();
    state->archive = archive;
    state->mtime = entry_time.value_or(std::time(nullptr));
    return ContainerWriter(std::move(state));
}

core::Result<void> ContainerWriter::zip_sealed_tree(const fs::path& base, const fs::path& folder,
                                                    const fs::path& temporary) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return core::fail(error.message());
    for (const fs::directory_entry& item : it) {
        const std::string name = item.path().lexically_relative(base).generic_string();
        if (!core::is_valid_utf8(name)) return core::fail("Invalid file name encoding: " + name);

        std::error_code status_error;
        if (item.is_regular_file(status_error)) {
            const fs::path temp = temporary / (name + ".enc");
            fs::create_directories(temp.parent_path(), error);
            if (error) return core::fail(error.message());
            state_->temp_files.push_back(temp);
            if (auto sealed = seal_file(item.path(), temp); !sealed) return sealed;
            const std::uintmax_t size = fs::file_size(temp, error);
            if (error) return core::fail(error.message());
            if (!fits_without_zip64(size)) return core::fail("File too large for the container: " + name);

            zip_source_t* source = zip_source_file(state_->archive, temp.c_str(), 0, 0);
            if (source == nullptr) return core::fail(state_->archive_error());
            const zip_int64_t index = zip_file_add(state_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                return core::fail(state_->archive_error());
            }
            const auto at = static_cast<zip_uint64_t>(index);
            if (zip_set_file_compression(state_->archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
                zip_file_set_mtime(state_->archive, at, state_->mtime, 0) != 0) {
                return core::fail(state_->archive_error());
            }
        } else if (item.is_directory(status_error)) {
            const zip_int64_t index = zip_dir_add(state_->archive, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
            if (index < 0) return core::fail(state_->archive_error());
            const auto at = static_cast<zip_uint64_t>(index);
            if (zip_set_file_compression(state_->archive, at, ZIP_CM_STORE, 0) != 0 ||
                zip_file_set_mtime(state_->archive, at, state_->mtime, 0) != 0) {
                return core::fail(state_->archive_error());
            }
            if (auto inner = zip_sealed_tree(base, item.path(), temporary); !inner) return inner;
        }
    }
    return {};
}

core::Result<void> ContainerWriter::finish() {
    if (state_->archive == nullptr) return core::fail("archive already finished");
    if (zip_close(state_->archive) != 0) {
        std::string text = state_->archive_error();
        state_->remove_temp_files();
        return core::fail(std::move(text));
    }
    state_->archive = nullptr;
    state_->remove_temp_files();
    return {};
}

}  // namespace handlers::container
