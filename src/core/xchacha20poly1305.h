// XChaCha20-Poly1305 (the IETF construction with a 24-byte nonce) through libsodium: the AEAD that
// the large-file cipher seals each segment with. The 16-byte tag is appended to the ciphertext.
// Nothing here logs or keeps a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto.h"
#include "core/result.h"

namespace core {

constexpr std::size_t kXChaChaKeyBytes = 32;
constexpr std::size_t kXChaChaNonceBytes = 24;
constexpr std::size_t kXChaChaTagBytes = 16;

// Answers the ciphertext followed by the tag. A key other than 32 bytes or a nonce other than 24
// fails with "invalid key or nonce length".
Result<Bytes> xchacha20poly1305_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t> aad = {});

// Opens what xchacha20poly1305_seal produced. A wrong key, nonce or associated data, or any changed
// byte, fails with "authentication failed".
Result<Bytes> xchacha20poly1305_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad = {});

}  // namespace core
