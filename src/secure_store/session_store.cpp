// Saving, loading, logging out and migrating the sign-in session.
#include "secure_store/session_store.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/uuid.h"
#include "secure_store/device_identity.h"
#include "core/json_depth.h"
#include "core/private_files.h"
#include "core/whole_file.h"

namespace secure_store {
namespace {

namespace fs = std::filesystem;

// Serialising a Json can only fail on text that is not UTF-8; the library's message is the cause.
core::Result<std::string> dumped(const core::Json& json, int indent) {
    // The exception is turned into a failed Result here, so callers handle it like any other
    // error. An indent of -1 gives compact text, 2 gives indented lines.
    try {
        return json.dump(indent);
    } catch (const std::exception& e) {
        return core::fail(e.what());
    }
}

core::Result<void> remove_file(const fs::path& path) {
    std::error_code ec;
    // With the error_code overload a file that is already gone is not an error, so removing it
    // twice succeeds.
    fs::remove(path, ec);
    if (ec) return core::fail(ec.message());
    return {};
}

// The checks and decryption of a parsed envelope (steps that delete the file when they fail).
core::Result<SecureSessionData> open_session(const EncryptedSession& envelope, const std::string& device_id,
                                             std::int64_t now) {
    // The two checks on the envelope's open members come before any key work. Their order decides
    // the message: an expired session of another device is reported as not valid for this machine.
    if (envelope.machine_id != device_id) return core::fail("Session is not valid for this machine");
    // A session created at 1000 expires at 87400: it still opens when now is 87400 and fails at
    // 87401.
    if (now > envelope.expires_at) return core::fail("Session has expired");
    const Key key = derive_session_key(device_id);
    core::Result<std::vector<std::uint8_t>> nonce = core::base64_decode(envelope.nonce);
    if (!nonce) return core::fail("Failed to decode nonce: " + nonce.error());
    // The size is checked before the cipher is called, so a wrong length gets its own message with
    // the actual count instead of a decryption error.
    if (nonce->size() != core::kAesGcmNonceBytes) {
        return core::fail("Failed to decode nonce: expected 12 bytes, got " + std::to_string(nonce->size()));
    }
    core::Result<std::vector<std::uint8_t>> sealed = core::base64_decode(envelope.encrypted_data);
    if (!sealed) return core::fail("Failed to decode encrypted data: " + sealed.error());
    core::Result<core::Bytes> plain = core::aes256gcm_open(key, *nonce, *sealed);
    if (!plain) return core::fail("Failed to decrypt session data: " + plain.error());
    // The view points into the buffer of plain, which has to stay alive until the reader returns.
    // The decrypted text goes through the same strict reader, so a session sealed without a
    // required member fails here.
    core::Result<SecureSessionData> session =
        read_secure_session_data(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!session) return core::fail("Failed to deserialize session data: " + session.error());
    return session;
}

core::Json migration_answer(bool migrated, std::string_view message) {
    core::Json out = core::Json::object();
    out["migrated"] = migrated;
    out["message"] = message;
    return out;
}

}  // namespace

// Only builds the record in memory; nothing is on disk until save_secure_session is called with
// it.
SecureSessionData new_session(core::Json user, std::string token, std::string authenticated_at,
                              std::string auth_method, std::string device_id, std::int64_t now) {
    SecureSessionData session;
    session.user = std::move(user);
    session.token = std::move(token);
    session.authenticated_at = std::move(authenticated_at);
    session.auth_method = std::move(auth_method);
    session.machine_id = std::move(device_id);
    session.session_id = core::uuid_v4();
    session.created_at = now;
    // Counted from the now passed in and not from authenticated_at, which is kept as text and
    // plays no part in expiry.
    session.expires_at = now + kSessionLifetimeSeconds;
    return session;
}

// Seals under the key of the current device id, which is also what the envelope records.
// session.machine_id is only carried inside the ciphertext and does not choose the key.
core::Result<void> save_secure_session(const fs::path& data_dir, const SecureSessionData& session) {
    const std::string device_id = get_or_create_device_id(data_dir);
    const Key key = derive_session_key(device_id);
    // The key stays the same from save to save for one device id, so each save needs a new nonce:
    // AES-GCM loses its protection when a nonce is repeated under one key.
    const core::Bytes nonce = core::random_bytes(core::kAesGcmNonceBytes);

    // user is the one member with free-form JSON, so it alone can be nested deeply. The depth is
    // checked first because serialising recurses once per level.
    if (core::json_nested_too_deep(session.user)) {
        return core::fail("Failed to serialize session data: " + std::string(core::kJsonTooDeep));
    }
    core::Result<std::string> plain = dumped(to_json(session), -1);
    if (!plain) return core::fail("Failed to serialize session data: " + plain.error());
    core::Result<core::Bytes> sealed = core::aes256gcm_seal(key, nonce, core::as_bytes(*plain));
    if (!sealed) return core::fail("Failed to encrypt session data: " + sealed.error());

    // Ids and times are repeated outside the ciphertext so that open_session can judge device and
    // expiry without decrypting.
    EncryptedSession envelope;
    envelope.encrypted_data = core::base64_encode(*sealed);
    envelope.nonce = core::base64_encode(nonce);
    envelope.machine_id = device_id;
    envelope.session_id = session.session_id;
    envelope.created_at = session.created_at;
    envelope.expires_at = session.expires_at;

    // The directory has to exist before the file can be written into it.
    if (auto created = core::create_private_directories(data_dir); !created) {
        return core::fail("Failed to create app data directory: " + created.error());
    }
    core::Result<std::string> text = dumped(to_json(envelope), 2);
    if (!text) return core::fail("Failed to serialize encrypted session: " + text.error());
    const fs::path path = data_dir / kSessionFile;
    // Taken only once the text is ready, so encryption does not hold up others. Loading and
    // logging out lock the same path, which keeps this write out of their check and delete steps.
    std::lock_guard lock(core::lock_for_path(path));
    if (auto written = core::write_private_file(path, *text); !written) {
        return core::fail("Failed to save secure session: " + written.error());
    }
    return {};
}

core::Result<std::optional<SecureSessionData>> load_secure_session(const fs::path& data_dir, std::int64_t now) {
    const std::string device_id = get_or_create_device_id(data_dir);
    const fs::path path = data_dir / kSessionFile;
    // Held across read, check and delete, so a session saved meanwhile is never the one deleted.
    std::lock_guard lock(core::lock_for_path(path));
    // A missing file is a success holding an empty optional, which callers must tell apart from a
    // failed Result.
    if (!core::path_present(path)) return std::optional<SecureSessionData>();
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text) return core::fail("Failed to read session file: " + text.error());
    core::Result<EncryptedSession> envelope = read_encrypted_session(*text);
    if (!envelope) return core::fail("Failed to parse encrypted session: " + envelope.error());

    core::Result<SecureSessionData> session = open_session(*envelope, device_id, now);
    // Every failure of open_session ends in deletion, including a bad nonce or unreadable
    // plaintext, so the next load finds no file and reports no session. An error from the removal
    // is ignored, so the caller gets the reason the session was refused.
    if (!session) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return core::fail(session.error());
    }
    return std::optional<SecureSessionData>(std::move(*session));
}

core::Result<std::optional<SecureSessionData>> load_secure_session(const fs::path& data_dir) {
    return load_secure_session(data_dir, unix_now());
}

// Goes through a full load, so merely asking for the information can delete an expired or foreign
// session.
core::Result<core::Json> secure_session_info(const fs::path& data_dir) {
    core::Result<std::optional<SecureSessionData>> loaded = load_secure_session(data_dir);
    if (!loaded) return core::fail(loaded.error());
    core::Json out = core::Json::object();
    // Two layers are tested: loaded is the Result, already known to be good here, and *loaded is
    // the optional inside it.
    if (!*loaded) {
        out["is_valid"] = false;
        out["message"] = "No valid session found";
        return out;
    }
    const SecureSessionData& session = **loaded;
    // Members are copied one by one instead of through to_json, which would include the token. A
    // member added to SecureSessionData stays out of this answer until it is listed here.
    out["is_valid"] = true;
    out["user"] = session.user;
    out["authenticated_at"] = session.authenticated_at;
    out["auth_method"] = session.auth_method;
    out["session_id"] = session.session_id;
    out["created_at"] = session.created_at;
    out["expires_at"] = session.expires_at;
    out["machine_id"] = session.machine_id;
    return out;
}

bool session_is_valid(const fs::path& data_dir) {
    const core::Result<std::optional<SecureSessionData>> loaded = load_secure_session(data_dir);
    // A failed load and an absent file both give false. The load's deletion applies here too, so
    // this check can change the disk.
    return loaded && loaded->has_value();
}

core::Result<void> logout_secure_session(const fs::path& data_dir) {
    const fs::path session = data_dir / kSessionFile;
    // Held to the end of the function, so a save running at the same time lands wholly before or
    // wholly after the logout.
    std::lock_guard lock(core::lock_for_path(session));
    if (core::path_present(session)) {
        if (auto removed = remove_file(session); !removed) {
            return core::fail("Failed to remove session file: " + removed.error());
        }
    }
    std::error_code ignored;
    // A legacy file with user and token that was never migrated would otherwise be turned into a
    // session again by the next migrate_to_secure_session.
    fs::remove(data_dir / kLegacySessionFile, ignored);
    return {};
}

// Builds the marker from the values given and replaces the whole legacy file, so other members of
// the old file are not carried over.
core::Result<void> write_legacy_marker(const fs::path& data_dir, const core::Json& user,
                                       std::string_view authenticated_at, std::string_view auth_method,
                                       std::optional<std::string> migrated_at) {
    core::Json marker = core::Json::object();
    marker["user"] = user;
    marker["authenticated_at"] = authenticated_at;
    marker["auth_method"] = auth_method;
    // This is the member migrate_to_secure_session looks for to recognise a marker.
    marker["deprecated"] = true;
    marker["use_secure_session"] = true;
    if (migrated_at) marker["migrated_at"] = *migrated_at;
    core::Result<std::string> text = dumped(marker, -1);
    if (!text) return core::fail(text.error());
    const fs::path path = data_dir / kLegacySessionFile;
    std::lock_guard lock(core::lock_for_path(path));
    return core::write_private_file(path, *text);
}

// Does its work in a fixed order: decide whether there is anything to migrate, read and check the
// old file, save the secure session, and only then overwrite the old file.
core::Result<core::Json> migrate_to_secure_session(const fs::path& data_dir) {
    const fs::path legacy_path = data_dir / kLegacySessionFile;
    const bool secure_exists = core::path_present(data_dir / kSessionFile);
    // An existing secure session decides the message even when the legacy file is missing too.
    // Neither case is an error: both answer with migrated false.
    if (!core::path_present(legacy_path) || secure_exists) {
        return migration_answer(false, secure_exists ? "Secure session already exists" : "No old session found to migrate");
    }
    core::Result<std::string> text = core::read_whole_file(legacy_path);
    if (!text) return core::fail("Failed to read old session: " + text.error());
    core::Result<core::Json> old = core::parse_json(*text);
    if (!old) return core::fail("Failed to parse old session: " + old.error());

    // Gives a null pointer for an absent member and also when the file is not an object, so a file
    // holding [] ends in "Missing user data in old session". The pointers refer into old, which
    // must stay unchanged while they are used.
    const auto member = [&](const char* name) -> const core::Json* {
        if (!old->is_object()) return nullptr;
        const auto it = old->find(name);
        return it == old->end() ? nullptr : &*it;
    };
    // Reached when the marker remains but the secure file is gone, for example after an expired
    // session was deleted. A marker has a user but no token, so without this test it would fail
    // with "Missing token in old session". Only the JSON value true counts, not 1 or "true".
    if (const core::Json* deprecated = member("deprecated"); deprecated && *deprecated == true) {
        return migration_answer(false, "Old session already marked as deprecated, using secure session");
    }
    const core::Json* user = member("user");
    if (user == nullptr) return core::fail("Missing user data in old session");
    const core::Json* token = member("token");
    // user may be of any JSON type, but the token must be a string, since get<std::string>() below
    // throws on other types.
    if (token == nullptr || !token->is_string()) return core::fail("Missing token in old session");
    const core::Json* old_time = member("authenticated_at");
    const core::Json* old_method = member("auth_method");
    // One reading of the clock serves both as the fallback for authenticated_at and as
    // migrated_at, so the two agree when the old time is missing.
    const auto now_point = std::chrono::system_clock::now();
    const std::string authenticated_at =
        old_time && old_time->is_string() ? old_time->get<std::string>() : rfc3339_utc(now_point);
    const std::string auth_method = old_method && old_method->is_string() ? old_method->get<std::string>() : "sso";

    const std::string device_id = get_or_create_device_id(data_dir);
    // The 24 hours start at the migration, however old authenticated_at is.
    const SecureSessionData session =
        new_session(*user, token->get<std::string>(), authenticated_at, auth_method, device_id, unix_now());
    // Must come before the marker is written, because the marker replaces the file that holds the
    // token. If saving fails, the legacy file is untouched and the migration can be tried again.
    if (auto saved = save_secure_session(data_dir, session); !saved) return core::fail(saved.error());

    if (auto marked = write_legacy_marker(data_dir, *user, authenticated_at, auth_method, rfc3339_utc(now_point));
        !marked) {
        return core::fail("Failed to mark old session as deprecated: " + marked.error());
    }
    return migration_answer(true, "Successfully migrated to secure session");
}

}  // namespace secure_store
