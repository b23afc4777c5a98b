// The provider-key cipher: the user's own AI provider keys, the provisioned OpenRouter key and the
// routing service key are kept encrypted at rest under a key bound to this machine. The key is the
// SHA-256 of the machine identity followed by a fixed salt (a setting, the same on every
// installation, so every installation derives alike); AES-256-GCM with a fresh 12-byte nonce per
// encryption. Secrets never appear in a log line or an error text.
//
// Two stored forms: the ciphertext and nonce of a row that has columns for both (provider keys),
// and one sealed text for secrets with a single column: "dzsealed:v1:" followed by the standard
// base64 of nonce, ciphertext and tag. A single-column value without that prefix was stored in
// clear by an earlier version; it is read as it is and sealed at its next save.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/secret_codec.h"

namespace secure_store {

// The environment variable that replaces the built-in salt; its value is never logged.
inline constexpr std::string_view kByokSaltVariable = "DOZEZAVIV_BYOK_SALT";
// The salt every installation uses unless the variable gives another (non-empty) one.
inline constexpr std::string_view kDefaultByokSalt = "wimpa-donu-faz-celk-9483-r7";

// The prefix of the sealed single-column form.
inline constexpr std::string_view kSealedPrefix = "dzsealed:v1:";

inline constexpr std::string_view kUndecryptableKey =
    "Could not decrypt the stored key on this machine. Save the key again.";

using ByokKey = std::array<std::uint8_t, 32>;

// The salt in force: the variable's value when set and non-empty, otherwise the built-in one.
std::string byok_salt();

// SHA-256 over the machine identity immediately followed by the salt. Derived afresh on every use.
ByokKey derive_byok_key();

struct EncryptedProviderKey {
    std::string ciphertext;  // standard base64 of the encrypted key followed by the 16-byte tag
    std::string nonce;       // standard base64 of the 12-byte nonce
};

// Encrypts a key text (the caller trims it). Fails with "Could not encrypt the key: <cause>".
core::Result<EncryptedProviderKey> encrypt_provider_key(std::string_view key);

// The key text of a stored pair. Fails with "Stored key is unreadable: <cause>" when either value
// is not base64 or the plaintext is not UTF-8, "Stored key is unreadable: bad nonce" when the nonce
// is not 12 bytes, and "Could not decrypt the stored key on this machine. Save the key again."
// when authentication fails (another machine, or a changed row).
core::Result<std::string> decrypt_provider_key(std::string_view ciphertext, std::string_view nonce);

// The last four characters (code points) of the trimmed key; the empty text when the trimmed key
// has four characters or fewer.
std::string provider_key_suffix(std::string_view key);

// The sealed single-column form of a secret. Fails as encrypt_provider_key does.
core::Result<std::string> seal_secret_text(std::string_view secret);
// Whether a stored single-column value carries the sealed prefix.
bool is_sealed_secret_text(std::string_view stored);
// The clear secret of a stored single-column value: a sealed one decrypted (failing as
// decrypt_provider_key does), any other value unchanged (stored in clear by an earlier version).
core::Result<std::string> open_secret_text(std::string_view stored);

// The codec the store's write sequences use for single-column secrets.
db::SecretCodec sealed_text_codec();

}  // namespace secure_store
