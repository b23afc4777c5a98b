// The provider-key cipher: key derivation from the machine identity and the salt setting,
// AES-256-GCM over the key text, the suffix shown to the user, and the sealed single-column form.
#include "secure_store/provider_key_cipher.h"

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/machine_identity.h"
#include "core/settings.h"
#include "core/text.h"

namespace secure_store {
namespace {

// Seals secret text with AES-256-GCM under a key that is recomputed for each operation, and turns
// stored values back into text. Both stored forms share one path: seal_with_fresh_nonce produces
// nonce and ciphertext, and open_sealed checks the nonce size, decrypts and checks for UTF-8. The
// public functions differ only in packaging, as two base64 columns or as one prefixed text with
// the nonce in front. No key or nonce is kept between calls, so a value opens only while machine
// identity and salt are the same as when it was sealed.
constexpr std::string_view kUnreadable = "Stored key is unreadable: ";
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The result is a view into the caller's text, so it must not outlive it. Text of nothing but
// white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Sets nonce through the reference, and the caller must store it beside the result, because the
// value cannot be opened without it.
core::Result<core::Bytes> seal_with_fresh_nonce(std::string_view clear, core::Bytes& nonce) {
    const ByokKey key = derive_byok_key();
    nonce = core::random_bytes(core::kAesGcmNonceBytes);
    auto sealed = core::aes256gcm_seal(key, nonce, core::as_bytes(clear));
    if (!sealed) return core::fail("Could not encrypt the key: " + sealed.error());
    return sealed;
}

// Decrypts and checks the plaintext is text; shared by both stored forms.
core::Result<std::string> open_sealed(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed) {
    if (nonce.size() != core::kAesGcmNonceBytes) return core::fail(std::string(kUnreadable) + "bad nonce");
    const ByokKey key = derive_byok_key();
    auto opened = core::aes256gcm_open(key, nonce, sealed);
    // The cipher's own cause is dropped for one fixed text that tells the user what to do.
    if (!opened) return core::fail(std::string(kUndecryptableKey));
    std::string text(opened->begin(), opened->end());
    if (!core::is_valid_utf8(text)) return core::fail(std::string(kUnreadable) + "invalid utf-8 sequence");
    return text;
}

}  // namespace

std::string byok_salt() {
    return core::settings::text(kByokSaltVariable, kDefaultByokSalt);
}

ByokKey derive_byok_key() {
    // The order and the missing separator are part of the stored format: with any change here,
    // values already saved stop opening and report kUndecryptableKey.
    const std::string material = core::machine_identity() + byok_salt();
    return core::sha256(material);
}

core::Result<EncryptedProviderKey> encrypt_provider_key(std::string_view key) {
    core::Bytes nonce;
    auto sealed = seal_with_fresh_nonce(key, nonce);
    if (!sealed) return core::fail(sealed.error());
    // Both members are strings filled by position, so swapping them would still compile.
    return EncryptedProviderKey{core::base64_encode(*sealed), core::base64_encode(nonce)};
}

core::Result<std::string> decrypt_provider_key(std::string_view ciphertext, std::string_view nonce) {
    // The ciphertext is decoded first, so its error is the one reported when both columns are bad.
    auto sealed = core::base64_decode(ciphertext);
    if (!sealed) return core::fail(std::string(kUnreadable) + sealed.error());
    auto nonce_bytes = core::base64_decode(nonce);
    if (!nonce_bytes) return core::fail(std::string(kUnreadable) + nonce_bytes.error());
    return open_sealed(*nonce_bytes, *sealed);
}

std::string provider_key_suffix(std::string_view key) {
    const std::string_view text = trimmed(key);
    // Walk back over four code points; a key of four or fewer has no suffix.
    std::size_t start = text.size();
    // Each round steps back one byte, then over continuation bytes to the start of the code point.
    // For "abcdé" (6 bytes) start goes 4, 3, 2, 1 and the suffix is "bcdé".
    for (int found = 0; found < 4; ++found) {
        if (start == 0) return {};
        --start;
        while (start > 0 && is_continuation_byte(text[start])) --start;
    }
    // Exactly four code points end the loop at 0: "abcd" would otherwise be shown whole.
    if (start == 0) return {};
    return std::string(text.substr(start));
}

core::Result<std::string> seal_secret_text(std::string_view secret) {
    core::Bytes nonce;
    auto sealed = seal_with_fresh_nonce(secret, nonce);
    if (!sealed) return core::fail(sealed.error());
    core::Bytes joined = std::move(nonce);
    // The nonce goes first because open_secret_text cuts at that fixed length and takes the rest
    // as ciphertext with tag.
    joined.insert(joined.end(), sealed->begin(), sealed->end());
    return std::string(kSealedPrefix) + core::base64_encode(joined);
}

bool is_sealed_secret_text(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

core::Result<std::string> open_secret_text(std::string_view stored) {
    if (!is_sealed_secret_text(stored)) return std::string(stored);
    auto joined = core::base64_decode(stored.substr(kSealedPrefix.size()));
    if (!joined) return core::fail(std::string(kUnreadable) + joined.error());
    // The least valid length is 12 + 16 = 28 bytes, which is a sealed empty secret. The check must
    // come before first() and subspan(), whose behaviour is undefined past the end of the span.
    if (joined->size() < core::kAesGcmNonceBytes + core::kAesGcmTagBytes) {
        return core::fail(std::string(kUnreadable) + "too short");
    }
    const std::span<const std::uint8_t> all(*joined);
    return open_sealed(all.first(core::kAesGcmNonceBytes), all.subspan(core::kAesGcmNonceBytes));
}

db::SecretCodec sealed_text_codec() {
    // The members are filled by position: seal, open, then the test for the sealed form.
    return db::SecretCodec{
        [](std::string_view clear) { return seal_secret_text(clear); },
        [](std::string_view stored) { return open_secret_text(stored); },
        [](std::string_view stored) { return is_sealed_secret_text(stored); },
    };
}

}  // namespace secure_store
