// Salted, slow hashes of short secrets (profile PINs, the installation password) and their check.
// A hash is stored as self-describing text, so its scheme and cost can change later:
//
//   pbkdf2_sha256$600000$<salt, standard base64>$<32-byte digest, standard base64>
//
// PBKDF2-HMAC-SHA-256 with a random 16-byte salt; digests are compared in constant time.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

inline constexpr std::string_view kPasswordHashScheme = "pbkdf2_sha256";
// The cost of every new hash.
inline constexpr int kPasswordHashIterations = 600000;
// The stored costs a check accepts besides today's: lower would make a stolen store cheap to
// attack, higher would stall a sign-in. A hash outside them is in the form but never verifies.
inline constexpr int kMinStoredIterations = 100000;
inline constexpr int kMaxStoredIterations = 2000000;

// A new hash of `secret` with a fresh random salt. `iterations` below kPasswordHashIterations is
// for tests only. Fails with "Could not hash the secret: <cause>" when no random salt can be drawn.
Result<std::string> hash_password(std::string_view secret, int iterations = kPasswordHashIterations);

// True when `stored` is a hash in the form above (scheme, cost, salt and a 32-byte digest), so a
// value that is not is a secret an earlier installation kept in clear.
bool is_password_hash(std::string_view stored);

// True when `secret` hashes to `stored`; false for a wrong secret, for a `stored` that is not a
// hash in the form above, and for a stored cost that is neither `current_cost` nor within
// kMinStoredIterations..kMaxStoredIterations (such a cost is refused rather than computed).
// `current_cost` other than kPasswordHashIterations is for tests only.
bool verify_password(std::string_view secret, std::string_view stored, int current_cost = kPasswordHashIterations);

// True when `stored` should be replaced by a new hash once the secret has been checked: it is
// kept in clear, or its cost is not `current_cost`.
bool needs_rehash(std::string_view stored, int current_cost = kPasswordHashIterations);

// Compares two texts in time that depends only on their lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace core
