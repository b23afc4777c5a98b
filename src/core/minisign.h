// Checking minisign signatures: the public key and signature texts as minisign writes them
// (or base64 of those whole texts, as release manifests carry them), Ed25519 over the file itself
// ("Ed") or over its BLAKE2b-512 hash ("ED"), and the global signature that binds the trusted
// comment to the file's signature. Used by the updater before it hands a downloaded package on.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// A public key: minisign's key file ("untrusted comment: ..." then the key line), the key line
// alone, or base64 of the key file. Fails with "Invalid minisign public key".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A signature: minisign's four-line signature file, or base64 of it. Fails with "Invalid minisign
// signature".
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `file` against the signature: the key ids must match ("The signature was made with
// another key"), the signature must hold over the file ("The signature does not match the file")
// and the global signature over the signature and the trusted comment ("The trusted comment of the
// signature is not authentic"). A file that cannot be read fails with "Failed to read <file>:
// <reason>". Answers the trusted comment.
Result<std::string> verify_minisign_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                                         const MinisignSignature& signature);

// The same from the two texts.
Result<std::string> verify_minisign_file(const std::filesystem::path& file, std::string_view public_key_text,
                                         std::string_view signature_text);

}  // namespace core
