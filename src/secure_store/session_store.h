// The sign-in session of the account portal, kept for 24 hours in "secure_sso_session.json":
// an `EncryptedSession` envelope (indented JSON) whose ciphertext is the compact JSON of
// `SecureSessionData`, sealed with AES-256-GCM under the session key of the current device id.
// Also the legacy "sso_session.json": read once to migrate an older installation's plain session,
// then replaced by a marker that never carries the token.
//
// A load is not free of side effects: a session of another device, an expired one, or one that
// does not open is deleted by the load that finds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "secure_store/session_records.h"

namespace secure_store {

inline constexpr std::string_view kSessionFile = "secure_sso_session.json";
inline constexpr std::string_view kLegacySessionFile = "sso_session.json";
inline constexpr std::int64_t kSessionLifetimeSeconds = 86400;

// A new session for a sign-in: auth method as given, a new session id, created now, expiring
// 24 hours later.
SecureSessionData new_session(core::Json user, std::string token, std::string authenticated_at,
                              std::string auth_method, std::string device_id, std::int64_t now);

// Encrypts and writes the session file (0600, atomically), creating `data_dir` when missing.
// Errors: "Failed to create app data directory: <cause>", "Failed to serialize session data: <cause>",
// "Failed to encrypt session data: <cause>", "Failed to save secure session: <cause>".
core::Result<void> save_secure_session(const std::filesystem::path& data_dir, const SecureSessionData& session);

// No session when the file does not exist. Errors, in the order they are checked:
// "Failed to read session file: <cause>", "Failed to parse encrypted session: <cause>" (the file
// stays); then, deleting the file first: "Session is not valid for this machine",
// "Session has expired" (valid through the second equal to expires_at), "Failed to decode nonce: ",
// "Failed to decode encrypted data: ", "Failed to decrypt session data: ",
// "Failed to deserialize session data: " + cause.
core::Result<std::optional<SecureSessionData>> load_secure_session(const std::filesystem::path& data_dir,
                                                                   std::int64_t now);
core::Result<std::optional<SecureSessionData>> load_secure_session(const std::filesystem::path& data_dir);

// get_secure_session_info: {"is_valid": true, "user", "authenticated_at", "auth_method",
// "session_id", "created_at", "expires_at", "machine_id"} (never the token), or
// {"is_valid": false, "message": "No valid session found"}; a failed load rejects with its text.
core::Result<core::Json> secure_session_info(const std::filesystem::path& data_dir);

// check_session_validity: whether a session loads; never fails.
bool session_is_valid(const std::filesystem::path& data_dir);

// logout_secure_session: deletes the session file ("Failed to remove session file: <cause>"), then
// the legacy file (its failure ignored).
core::Result<void> logout_secure_session(const std::filesystem::path& data_dir);

// The legacy marker: {"user", "authenticated_at", "auth_method", "deprecated": true,
// "use_secure_session": true[, "migrated_at"]}, compact, 0600, atomically.
core::Result<void> write_legacy_marker(const std::filesystem::path& data_dir, const core::Json& user,
                                       std::string_view authenticated_at, std::string_view auth_method,
                                       std::optional<std::string> migrated_at);

// migrate_to_secure_session: {"migrated": bool, "message": text}, or a rejection text.
core::Result<core::Json> migrate_to_secure_session(const std::filesystem::path& data_dir);

}  // namespace secure_store
