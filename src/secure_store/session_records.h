// The sign-in session (`SecureSessionData`) and the envelope it travels in (`EncryptedSession`),
// which the encrypted JSON file store uses too. Both are read strictly: every member is required,
// a member given twice is refused, unknown members are ignored, and an array holding the values
// in member order is accepted in place of the object.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace secure_store {

struct SecureSessionData {
    core::Json user;  // the portal's user record, as it was sent
    std::string token;
    std::string authenticated_at;  // RFC 3339, UTC, "+00:00"
    std::string auth_method;
    std::string machine_id;  // the device id at sign-in
    std::string session_id;  // UUID v4
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

struct EncryptedSession {
    std::string encrypted_data;  // base64 of the AES-256-GCM ciphertext with its tag
    std::string nonce;           // base64 of the 12-byte nonce
    std::string machine_id;      // the device id the key was derived from
    std::string session_id;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

// Members in declaration order.
core::Json to_json(const SecureSessionData& session);
core::Json to_json(const EncryptedSession& envelope);

// Parse errors are the JSON reader's texts ("missing field `token`", "duplicate field `nonce`",
// "invalid type: ...", "Invalid JSON at line ...").
core::Result<SecureSessionData> read_secure_session_data(std::string_view text);
core::Result<EncryptedSession> read_encrypted_session(std::string_view text);

// "2025-03-01T09:30:12.345+00:00": UTC, with no, 3, 6 or 9 fraction digits as the time needs.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// Unix seconds now.
std::int64_t unix_now();

}  // namespace secure_store
