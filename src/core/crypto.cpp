// SHA-256, random bytes and AES-256-GCM through OpenSSL 3's EVP interface.
#include "core/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace core {
namespace {

// The unique_ptr runs this on every way out, so each early failure return in aes256gcm_seal and
// aes256gcm_open still frees the context.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The EVP init calls take the key and nonce as bare pointers and read 32 and 12 bytes whatever the
// spans hold, so a shorter span would be read past its end. Twelve bytes is also GCM's default
// nonce length, which is why neither caller sets one.
bool sizes_ok(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
    return key.size() == kAesGcmKeyBytes && nonce.size() == kAesGcmNonceBytes;
}

int as_int(std::size_t n) { return static_cast<int>(n); }

// Guards g_random_override, which is read and replaced only with this held.
std::mutex g_random_override_mutex;
RandomSource g_random_override;

// The override, when a test set one (copied so it runs outside the lock).
RandomSource random_override() {
    std::lock_guard lock(g_random_override_mutex);
    return g_random_override;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }

Result<Sha256Digest> sha256_file(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::unexpected(std::string(std::strerror(errno)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> buffer(64 * 1024);
    // fread returns 0 both at the end and on an error; ferror tells them apart after the loop. A
    // 150,000-byte file arrives as 65,536, 65,536 and 18,928 bytes, then 0.
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) EVP_DigestUpdate(context.get(), buffer.data(), got);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int saved = errno;
    std::fclose(file);
    if (failed) return std::unexpected(std::string(std::strerror(saved)));
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return digest;
}

void override_random_source(RandomSource source) {
    std::lock_guard lock(g_random_override_mutex);
    g_random_override = std::move(source);
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    // An empty function tests false, which leads on to the system source.
    if (const RandomSource source = random_override()) {
        source(out);
        return out;
    }
    if (count > 0 && RAND_bytes(out.data(), as_int(count)) != 1) {
        // The system random source is gone: nothing safe can be made without it.
        std::abort();
    }
    return out;
}

// The nonce is neither generated nor stored here: the caller must never repeat one under the same
// key, and must keep it for opening.
Result<Bytes> aes256gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
    if (!sizes_ok(key, nonce)) return fail("invalid key or nonce length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return fail("encryption failed");
    }
    int length = 0;
    // A null output pointer marks the input as additional data: covered by the tag but not
    // encrypted. It has to go in before the plaintext.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), as_int(aad.size())) != 1) {
        return fail("encryption failed");
    }
    // GCM ciphertext is as long as its plaintext, so 100 bytes seal to 116.
    Bytes out(plaintext.size() + kAesGcmTagBytes);
    int written = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), as_int(plaintext.size())) != 1) {
        return fail("encryption failed");
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) return fail("encryption failed");
    written += length;
    // The tag exists only once the final call has completed.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes, out.data() + written) != 1) {
        return fail("encryption failed");
    }
    out.resize(static_cast<std::size_t>(written) + kAesGcmTagBytes);
    return out;
}

Result<Bytes> aes256gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad) {
    if (!sizes_ok(key, nonce)) return fail("invalid key or nonce length");
    // Also keeps the subtraction below from wrapping around. Exactly 16 bytes is valid: the tag of
    // an empty plaintext.
    if (sealed.size() < kAesGcmTagBytes) return fail("authentication failed");
    const std::size_t body = sealed.size() - kAesGcmTagBytes;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return fail("decryption failed");
    }
    int length = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), as_int(aad.size())) != 1) {
        return fail("decryption failed");
    }
    Bytes out(body);
    int written = 0;
    // These bytes are still unverified; they leave the function only if the final call accepts the
    // tag.
    if (body > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), as_int(body)) != 1) {
        return fail("authentication failed");
    }
    // Copied because the ctrl call takes a non-const pointer, while `sealed` is read-only.
    Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag.data()) != 1) {
        return fail("decryption failed");
    }
    // Compares the tag set above with the one computed over the additional data and ciphertext; a
    // mismatch discards `out`.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) return fail("authentication failed");
    out.resize(static_cast<std::size_t>(written + length));
    return out;
}

}  // namespace core
