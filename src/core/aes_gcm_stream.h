// AES-256-GCM over data that arrives in pieces, for files too large to hold in memory at once.
// The output is the same as aes256gcm_seal / aes256gcm_open (crypto.h) give for the whole data:
// ciphertext of the same length as the plaintext, then the 16-byte tag. No associated data.
//
// An opener hands out plaintext before the tag has been checked: callers must keep that output
// away from its final place (a temp file, for example) until finish() succeeds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/crypto.h"
#include "core/result.h"

namespace core {

// The most plaintext one key and nonce may protect: 2^36 - 32 bytes (2^39 - 256 bits).
inline constexpr std::uint64_t kAesGcmMaxPlainBytes = (std::uint64_t{1} << 36) - 32;

class AesGcmStream {
public:
    enum class Direction { seal, open };

    // Fails with "invalid key or nonce length" unless the key is 32 bytes and the nonce 12.
    static Result<AesGcmStream> begin(Direction direction, std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> nonce);

    AesGcmStream(AesGcmStream&&) noexcept;
    AesGcmStream& operator=(AesGcmStream&&) noexcept;
    ~AesGcmStream();

    // Transforms the next piece and appends the result to `out` (as many bytes as `in` holds).
    // Fails with "message too long" once more than kAesGcmMaxPlainBytes went through.
    Result<void> update(std::span<const std::uint8_t> in, Bytes& out);

    // Seal: answers the tag. Fails with "encryption failed".
    Result<Bytes> finish_seal();
    // Open: checks the tag; "authentication failed" when it does not match (or is not 16 bytes).
    Result<void> finish_open(std::span<const std::uint8_t> tag);

private:
    struct State;
    explicit AesGcmStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace core
