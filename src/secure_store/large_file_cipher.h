// The large-file cipher for template bundles: XChaCha20-Poly1305 in the STREAM construction with a
// 32-bit big-endian segment counter. Each 500-byte plaintext segment is sealed into 516 bytes under
// the nonce  stream nonce (19 bytes) | counter (4 bytes, big-endian, from 0) | last flag (0 or 1);
// the last segment holds the remaining 0 to 499 bytes, so a multiple of 500 (the empty file too)
// ends with an empty 16-byte segment. The file is the segments back to back: no header.
//
// The key is the large-file key setting (64 hex digits, the same on every installation) and the
// stream nonce its first 19 bytes: bundles made on one machine open on any other.
//
// Both directions stream through one segment of memory and write the destination through a
// private temp file that is renamed into place only after the last segment: a failure leaves the
// destination as it was and no partial output behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace secure_store {

inline constexpr std::size_t kPlainSegmentBytes = 500;
inline constexpr std::size_t kSealedSegmentBytes = 516;
inline constexpr std::size_t kLargeFileKeyBytes = 32;
inline constexpr std::size_t kStreamNonceBytes = 19;

using LargeFileKey = std::array<std::uint8_t, kLargeFileKeyBytes>;
using StreamNonce = std::array<std::uint8_t, kStreamNonceBytes>;

// The 32 bytes of the large-file key setting. Fails with "Invalid large-file key setting" unless
// the setting is exactly 64 hexadecimal digits.
core::Result<LargeFileKey> decode_large_file_constant();
// The key; fails with "Decoding key failed".
core::Result<LargeFileKey> decode_large_file_key();
// The stream nonce (the first 19 bytes); fails with "Decoding nonce failed".
core::Result<StreamNonce> decode_large_file_nonce();

// Encrypts `source` into `destination`. File errors read "Failed to open <path>: <reason>",
// "Failed to read <path>: <reason>", "Failed to create/write <path>: <reason>"; a sealing failure
// "Encrypting large file: <reason>". The key must be 32 bytes and the nonce 19.
core::Result<void> encrypt_large_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      std::span<const std::uint8_t> key, std::span<const std::uint8_t> stream_nonce);

// Decrypts `source` into `destination`. A segment that does not open (wrong key, changed, cut or
// reordered data) fails with "Decrypting large file: authentication failed"; a stream that ends
// after a full segment with "Decrypting large file: the last segment is missing".
core::Result<void> decrypt_large_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      std::span<const std::uint8_t> key, std::span<const std::uint8_t> stream_nonce);

}  // namespace secure_store
