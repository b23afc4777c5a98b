// The minisign checker over libsodium: Ed25519 detached signatures and BLAKE2b-512, the file read
// in pieces for the hash or mapped whole for a signature over the file itself.
#include "core/minisign.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/private_files.h"

namespace core {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The minisign text itself: `text` when it already is one, else the text its base64 holds.
std::string unwrapped(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    const Result<std::vector<std::uint8_t>> decoded = base64_decode(text);
    if (!decoded) return std::string(text);
    std::string inner(decoded->begin(), decoded->end());
    if (trim(inner).starts_with(kUntrusted)) return inner;
    return std::string(text);
}

template <std::size_t N>
bool decode_exact(std::string_view line, std::vector<std::uint8_t>& out) {
    Result<std::vector<std::uint8_t>> decoded = base64_decode(trim(line));
    if (!decoded || decoded->size() != N) return false;
    out = std::move(*decoded);
    return true;
}

Result<void> init_sodium() {
    if (sodium_init() < 0) return fail("libsodium could not start");
    return {};
}

std::string read_failure(const std::filesystem::path& file, int error) {
    return "Failed to read " + file.string() + ": " + errno_text(error);
}

// BLAKE2b-512 of the file, read in pieces.
Result<std::array<std::uint8_t, 64>> hash_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(read_failure(file, errno));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(read_failure(file, error));
        }
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// The Ed25519 check over the whole file, mapped rather than copied.
Result<bool> verify_whole_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                               const MinisignSignature& signature) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(read_failure(file, errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(read_failure(file, error));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        ::close(fd);
        return crypto_sign_verify_detached(signature.signature.data(), nullptr, 0, key.key.data()) == 0;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) return fail(read_failure(file, error));
    const bool good = crypto_sign_verify_detached(signature.signature.data(), static_cast<const unsigned char*>(mapped),
                                                  size, key.key.data()) == 0;
    ::munmap(mapped, size);
    return good;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    const std::string whole = unwrapped(text);
    const std::vector<std::string_view> lines = lines_of(trim(whole));
    std::string_view key_line;
    if (lines.size() == 1) {
        key_line = lines[0];
    } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
        key_line = lines[1];
    } else {
        return fail("Invalid minisign public key");
    }
    std::vector<std::uint8_t> bytes;
    if (!decode_exact<42>(key_line, bytes) || bytes[0] != 'E' || bytes[1] != 'd') {
        return fail("Invalid minisign public key");
    }
    MinisignPublicKey key;
    std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes.begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const std::string whole = unwrapped(text);
    const std::vector<std::string_view> lines = lines_of(trim(whole));
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail("Invalid minisign signature");
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> global;
    if (!decode_exact<74>(lines[1], bytes) || !decode_exact<64>(lines[3], global) || bytes[0] != 'E' ||
        (bytes[1] != 'd' && bytes[1] != 'D')) {
        return fail("Invalid minisign signature");
    }
    MinisignSignature signature;
    signature.prehashed = bytes[1] == 'D';
    std::copy_n(bytes.begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes.begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy_n(global.begin(), 64, signature.global_signature.begin());
    return signature;
}

Result<std::string> verify_minisign_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                                         const MinisignSignature& signature) {
    if (auto ready = init_sodium(); !ready) return fail(ready.error());
    if (signature.key_id != key.key_id) return fail("The signature was made with another key");
    bool good = false;
    if (signature.prehashed) {
        const Result<std::array<std::uint8_t, 64>> hash = hash_file(file);
        if (!hash) return fail(hash.error());
        good = crypto_sign_verify_detached(signature.signature.data(), hash->data(), hash->size(), key.key.data()) == 0;
    } else {
        const Result<bool> checked = verify_whole_file(file, key, signature);
        if (!checked) return fail(checked.error());
        good = *checked;
    }
    if (!good) return fail("The signature does not match the file");
    // The global signature covers the file's signature followed by the trusted comment.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0) {
        return fail("The trusted comment of the signature is not authentic");
    }
    return signature.trusted_comment;
}

Result<std::string> verify_minisign_file(const std::filesystem::path& file, std::string_view public_key_text,
                                         std::string_view signature_text) {
    const Result<MinisignPublicKey> key = parse_minisign_public_key(public_key_text);
    if (!key) return fail(key.error());
    const Result<MinisignSignature> signature = parse_minisign_signature(signature_text);
    if (!signature) return fail(signature.error());
    return verify_minisign_file(file, *key, *signature);
}

}  // namespace core
