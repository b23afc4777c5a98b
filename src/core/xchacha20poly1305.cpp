// XChaCha20-Poly1305 (IETF) over libsodium's crypto_aead_xchacha20poly1305_ietf functions.
#include "core/xchacha20poly1305.h"

#include <sodium.h>

namespace core {
namespace {

void ensure_sodium() {
    // The function-local static runs sodium_init on the first call only; threads arriving
    // meanwhile wait for it to finish.
    [[maybe_unused]] static const int ready = sodium_init();
}

// libsodium takes key and nonce as bare pointers and reads fixed lengths from them, so a shorter
// span would be read past its end.
bool sizes_ok(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
    return key.size() == kXChaChaKeyBytes && nonce.size() == kXChaChaNonceBytes;
}

// The build stops if the header's sizes ever differ from libsodium's.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kXChaChaKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kXChaChaNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kXChaChaTagBytes);

}  // namespace

Result<Bytes> xchacha20poly1305_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
    if (!sizes_ok(key, nonce)) return fail("invalid key or nonce length");
    ensure_sodium();
    // 100 bytes of plaintext give 116; empty plaintext gives the 16-byte tag alone.
    Bytes out(plaintext.size() + kXChaChaTagBytes);
    unsigned long long written = 0;
    // The associated data is authenticated but not put in the output, and neither is the nonce:
    // the opener must supply both again.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                                   aad.data(), aad.size(), nullptr, nonce.data(), key.data()) != 0) {
        return fail("encryption failed");
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

Result<Bytes> xchacha20poly1305_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad) {
    if (!sizes_ok(key, nonce)) return fail("invalid key or nonce length");
    // Must come before the subtraction below: with 10 bytes, 10 - 16 would wrap to a huge size.
    if (sealed.size() < kXChaChaTagBytes) return fail("authentication failed");
    ensure_sodium();
    Bytes out(sealed.size() - kXChaChaTagBytes);
    unsigned long long written = 0;
    // On a tag mismatch the buffer is dropped and only the error is returned.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                   aad.data(), aad.size(), nonce.data(), key.data()) != 0) {
        return fail("authentication failed");
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace core
