// The few cryptographic primitives the app builds its file formats and stored secrets on:
// SHA-256, random bytes and AES-256-GCM with the 16-byte tag appended to the ciphertext.
// Nothing here logs or keeps a key; failures are short texts without any secret in them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

constexpr std::size_t kAesGcmKeyBytes = 32;
constexpr std::size_t kAesGcmNonceBytes = 12;
constexpr std::size_t kAesGcmTagBytes = 16;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view text);
// The SHA-256 of a file's content, read in pieces so a large file is never held whole. Errors:
// the system's text when the file cannot be opened or read.
Result<Sha256Digest> sha256_file(const std::filesystem::path& path);

// `count` bytes from the system's cryptographic random source (or from the override below).
Bytes random_bytes(std::size_t count);

// Fills the span it is given. Set only by tests that pin a file format to golden vectors.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
// Replaces the source of random_bytes for the whole process; an empty function restores the
// system source.
void override_random_source(RandomSource source);

// AES-256-GCM: answers the ciphertext followed by the 16-byte tag. The key must be 32 bytes and the
// nonce 12; anything else fails with "invalid key or nonce length".
Result<Bytes> aes256gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad = {});

// Opens what aes256gcm_seal produced. A wrong key, nonce, tag or a changed byte fails with
// "authentication failed".
Result<Bytes> aes256gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad = {});

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace core
