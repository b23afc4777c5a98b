// PBKDF2-HMAC-SHA-256 hashes of short secrets through OpenSSL, in the text form of password_hash.h.
#include "core/password_hash.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64.h"

namespace core {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kDigestBytes = 32;
// A stored cost above this is refused: a damaged or planted value must not stall a sign-in.
constexpr int kMaxIterations = 100000000;

struct ParsedHash {
    int iterations = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> digest;
};

std::optional<ParsedHash> parse(std::string_view stored) {
    // Exactly four parts: scheme, cost, salt, digest.
    std::vector<std::string_view> parts;
    while (true) {
        const auto end = stored.find('$');
        parts.push_back(stored.substr(0, end));
        if (end == std::string_view::npos) break;
        stored.remove_prefix(end + 1);
    }
    if (parts.size() != 4 || parts[0] != kPasswordHashScheme || parts[1].empty()) return std::nullopt;
    const std::string_view cost = parts[1];

    ParsedHash parsed;
    const auto [end, ec] = std::from_chars(cost.data(), cost.data() + cost.size(), parsed.iterations);
    if (ec != std::errc{} || end != cost.data() + cost.size() || cost.front() == '0') return std::nullopt;
    if (parsed.iterations < 1 || parsed.iterations > kMaxIterations) return std::nullopt;

    auto salt_bytes = base64_decode(parts[2]);
    auto digest_bytes = base64_decode(parts[3]);
    if (!salt_bytes || !digest_bytes || salt_bytes->empty() || digest_bytes->size() != kDigestBytes) {
        return std::nullopt;
    }
    parsed.salt = std::move(*salt_bytes);
    parsed.digest = std::move(*digest_bytes);
    return parsed;
}

bool derive(std::string_view secret, const std::vector<std::uint8_t>& salt, int iterations,
            std::array<std::uint8_t, kDigestBytes>& out) {
    return PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "unknown OpenSSL error";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

}  // namespace

Result<std::string> hash_password(std::string_view secret, int iterations) {
    if (iterations < 1 || iterations > kMaxIterations) return fail("Could not hash the secret: invalid cost");
    std::vector<std::uint8_t> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        return fail("Could not hash the secret: " + openssl_error());
    }
    std::array<std::uint8_t, kDigestBytes> digest{};
    if (!derive(secret, salt, iterations, digest)) return fail("Could not hash the secret: " + openssl_error());
    return std::string(kPasswordHashScheme) + "$" + std::to_string(iterations) + "$" + base64_encode(salt) + "$" +
           base64_encode(digest);
}

bool is_password_hash(std::string_view stored) { return parse(stored).has_value(); }

bool verify_password(std::string_view secret, std::string_view stored, int current_cost) {
    const auto parsed = parse(stored);
    if (!parsed) return false;
    const bool sane = parsed->iterations >= kMinStoredIterations && parsed->iterations <= kMaxStoredIterations;
    if (!sane && parsed->iterations != current_cost) return false;
    std::array<std::uint8_t, kDigestBytes> digest{};
    if (!derive(secret, parsed->salt, parsed->iterations, digest)) return false;
    return CRYPTO_memcmp(digest.data(), parsed->digest.data(), kDigestBytes) == 0;
}

bool needs_rehash(std::string_view stored, int current_cost) {
    const auto parsed = parse(stored);
    return !parsed || parsed->iterations != current_cost;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace core
