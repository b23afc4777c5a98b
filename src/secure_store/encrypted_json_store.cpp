// Saving, loading (with key versions, backup and plain-file take-over) and deleting encrypted
// JSON entries.
#include "secure_store/encrypted_json_store.h"

#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"
#include "core/uuid.h"
#include "core/json_depth.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/whole_file.h"

namespace secure_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidName = "Invalid file name";

struct EntryPaths {
    fs::path plain;
    fs::path entry;
    fs::path backup;
};

EntryPaths paths_of(const fs::path& data_dir, std::string_view name) {
    const fs::path plain = data_dir / fs::path(std::string(name));
    return {plain, fs::path(plain.string() + ".enc"), fs::path(plain.string() + ".enc.bak")};
}

// Plain files that other features keep in the data directory under these names: the command
// forms never read, migrate or delete them.
constexpr std::array<std::string_view, 17> kOtherFeaturesFiles = {
    "user_config.json", "config.json",          "sso_session.json",      "secure_sso_session.json",
    "device_id.txt",    "device_id.txt.enc",    "app.db",                "language.txt",
    "settings.json",    "sd_models_dir.txt",    "tts_models_dir.txt",    "openrouter_api_key.txt",
    "ollama_state.txt", "textbook_cloud_synced.json", "history.json",    "latest.json",
    "cache.json",
};

bool kept_by_another_feature(std::string_view name) {
    for (const std::string_view other : kOtherFeaturesFiles) {
        if (name == other) return true;
    }
    return false;
}

struct Opened {
    core::Json value;
    std::string_view label;
};

// One try of one key: the texts of the steps as the load reports them.
core::Result<core::Json> open_with(const EncryptedSession& envelope, const Key& key) {
    core::Result<std::vector<std::uint8_t>> nonce = core::base64_decode(envelope.nonce);
    if (!nonce) return core::fail("Failed to decode nonce: " + nonce.error());
    if (nonce->size() != core::kAesGcmNonceBytes) return core::fail("Invalid nonce length: " + std::to_string(nonce->size()));
    core::Result<std::vector<std::uint8_t>> sealed = core::base64_decode(envelope.encrypted_data);
    if (!sealed) return core::fail("Failed to decode encrypted data: " + sealed.error());
    core::Result<core::Bytes> plain = core::aes256gcm_open(key, *nonce, *sealed);
    if (!plain) return core::fail("Failed to decrypt data: " + plain.error());
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (!core::is_valid_utf8(text)) return core::fail("Failed to convert decrypted data to string: invalid utf-8");
    core::Result<core::Json> value = core::parse_json(text);
    if (!value) return core::fail("Failed to parse decrypted JSON: " + value.error());
    if (core::json_nested_too_deep(*value)) return core::fail("Failed to parse decrypted JSON: " + std::string(core::kJsonTooDeep));
    return value;
}

// Tries the four key versions in order; the first that opens wins, else the last failure's text.
core::Result<Opened> open_entry(const EncryptedSession& envelope, const std::string& device_id) {
    const std::array<std::pair<std::string_view, Key>, 4> keys = {{
        {"v2-current", derive_storage_key(device_id)},
        {"v2-embedded", derive_storage_key(envelope.machine_id)},
        {"v1-current", derive_session_key(device_id)},
        {"v1-embedded", derive_session_key(envelope.machine_id)},
    }};
    std::string last_failure;
    for (const auto& [label, key] : keys) {
        core::Result<core::Json> value = open_with(envelope, key);
        if (value) return Opened{std::move(*value), label};
        last_failure = std::string(label) + ": " + value.error();
    }
    return core::fail(last_failure);
}

bool envelope_opens(const fs::path& path, const std::string& device_id) {
    core::Result<EncryptedSession> envelope = read_encrypted_envelope(path);
    return envelope && open_entry(*envelope, device_id).has_value();
}

// Keeps the previous entry as the backup, unless the entry no longer opens and the backup does:
// then the backup is the last good copy and stays.
void keep_backup(const EntryPaths& paths, const std::string& device_id) {
    if (!core::path_present(paths.entry)) return;
    if (!envelope_opens(paths.entry, device_id) && core::path_present(paths.backup) &&
        envelope_opens(paths.backup, device_id)) {
        return;
    }
    core::Result<std::string> previous = core::read_whole_file(paths.entry);
    if (previous) (void)core::write_private_file(paths.backup, *previous);  // a failed copy is ignored
}

core::Result<std::string> dumped(const core::Json& json) {
    try {
        return json.dump();
    } catch (const std::exception& e) {
        return core::fail(e.what());
    }
}

// The command forms' name rule and link check.
core::Result<void> check_command_name(const fs::path& data_dir, std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return core::fail(std::string(kInvalidName));
    }
    // A name that is another entry's file ("notes.enc" is the entry of "notes") would take that
    // file over as its plain file.
    for (std::string_view suffix : {".enc", ".enc.bak", ".tmp"}) {
        if (name.ends_with(suffix)) return core::fail(std::string(kInvalidName));
    }
    const EntryPaths paths = paths_of(data_dir, name);
    for (const fs::path* path : {&paths.plain, &paths.entry, &paths.backup}) {
        if (core::is_link_at(*path)) return core::fail(std::string(kInvalidName));
    }
    return {};
}

// Removes the plain file of an older version, unless it is an envelope (another entry's file).
void remove_plain_file(const fs::path& plain) {
    if (!core::path_present(plain)) return;
    if (core::Result<std::string> text = core::read_whole_file(plain); text && read_encrypted_session(*text)) return;
    std::error_code ignored;
    fs::remove(plain, ignored);
}

PlainFile command_plain_rule(std::string_view name) {
    return kept_by_another_feature(name) ? PlainFile::Leave : PlainFile::TakeOver;
}

}  // namespace

core::Result<void> check_entry_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return core::fail(std::string(kInvalidName));
    const fs::path path{std::string(name)};
    if (path.is_absolute() || path.has_root_path()) return core::fail(std::string(kInvalidName));
    for (const fs::path& part : path) {
        if (part == "..") return core::fail(std::string(kInvalidName));
    }
    // A name that names a folder ("a/" or ".") would put its files beside, not below, it.
    if (path.filename().empty() || path.filename() == ".") return core::fail(std::string(kInvalidName));
    return {};
}

core::Result<std::string> seal_entry(const core::Json& value, const Key& key, std::string_view device_id) {
    if (core::json_nested_too_deep(value)) return core::fail("Failed to serialize data: " + std::string(core::kJsonTooDeep));
    core::Result<std::string> text = dumped(value);
    if (!text) return core::fail("Failed to serialize data: " + text.error());
    const core::Bytes nonce = core::random_bytes(core::kAesGcmNonceBytes);
    core::Result<core::Bytes> sealed = core::aes256gcm_seal(key, nonce, core::as_bytes(*text));
    if (!sealed) return core::fail("Failed to encrypt data: " + sealed.error());
    EncryptedSession envelope;
    envelope.encrypted_data = core::base64_encode(*sealed);
    envelope.nonce = core::base64_encode(nonce);
    envelope.machine_id = std::string(device_id);
    envelope.session_id = core::uuid_v4();
    envelope.created_at = unix_now();
    envelope.expires_at = envelope.created_at + kEntryLifetimeSeconds;
    core::Result<std::string> envelope_text = dumped(to_json(envelope));
    if (!envelope_text) return core::fail("Failed to serialize encrypted file: " + envelope_text.error());
    return envelope_text;
}

core::Result<EncryptedSession> read_encrypted_envelope(const fs::path& path) {
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text) return core::fail("Failed to read encrypted file: " + text.error());
    core::Result<EncryptedSession> envelope = read_encrypted_session(*text);
    if (!envelope) return core::fail("Failed to parse encrypted file: " + envelope.error());
    return envelope;
}

core::Result<void> save_encrypted_json(const fs::path& data_dir, std::string_view name, const core::Json& value,
                                       PlainFile plain) {
    if (auto checked = check_entry_name(name); !checked) return checked;
    const std::string device_id = get_or_create_device_id(data_dir);
    const EntryPaths paths = paths_of(data_dir, name);
    const fs::path folder = paths.entry.parent_path();
    if (auto created = core::create_private_directories(folder); !created) {
        return core::fail("Failed to create directory " + folder.string() + ": " + created.error());
    }
    core::Result<std::string> envelope = seal_entry(value, derive_storage_key(device_id), device_id);
    if (!envelope) return core::fail(envelope.error());

    std::lock_guard lock(core::lock_for_path(paths.entry));
    keep_backup(paths, device_id);
    if (auto written = core::write_private_file(paths.entry, *envelope); !written) {
        return core::fail("Failed to write encrypted tmp file: " + written.error());
    }
    if (plain == PlainFile::TakeOver) remove_plain_file(paths.plain);
    return {};
}

core::Result<std::optional<core::Json>> load_encrypted_json(const fs::path& data_dir, std::string_view name,
                                                            PlainFile plain) {
    if (auto checked = check_entry_name(name); !checked) return core::fail(checked.error());
    const std::string device_id = get_or_create_device_id(data_dir);
    const EntryPaths paths = paths_of(data_dir, name);
    (void)core::create_private_directories(paths.entry.parent_path());  // a failure shows in the reads below

    if (core::path_present(paths.entry)) {
        core::Result<EncryptedSession> envelope = read_encrypted_envelope(paths.entry);
        if (!envelope) {
            if (!core::path_present(paths.backup)) return core::fail(envelope.error());
            core::Result<EncryptedSession> backup = read_encrypted_envelope(paths.backup);
            if (!backup) {
                return core::fail("Failed to read encrypted file (primary + backup): " + envelope.error() + " | " +
                                  backup.error());
            }
            envelope = std::move(backup);
        }
        core::Result<Opened> opened = open_entry(*envelope, device_id);
        if (!opened) return core::fail(opened.error());
        if (opened->label != "v2-current") {
            // Rewritten under the current key; its outcome changes nothing for this load.
            (void)save_encrypted_json(data_dir, name, opened->value, plain);
        }
        return std::optional<core::Json>(std::move(opened->value));
    }

    if (plain == PlainFile::TakeOver && core::path_present(paths.plain)) {
        core::Result<std::string> text = core::read_whole_file(paths.plain);
        if (!text) return core::fail("Failed to read file: " + text.error());
        // An envelope is an entry of its own, never a plain file of an older version.
        if (read_encrypted_session(*text)) return std::optional<core::Json>();
        core::Result<core::Json> value = core::parse_json(*text);
        if (!value) return core::fail("Failed to parse JSON: " + value.error());
        if (core::json_nested_too_deep(*value)) return core::fail("Failed to parse JSON: " + std::string(core::kJsonTooDeep));
        if (auto saved = save_encrypted_json(data_dir, name, *value, plain); !saved) {
            core::print_error_line("Warning: Failed to migrate " + std::string(name) + " to encrypted format: " +
                             saved.error());
        }
        return std::optional<core::Json>(std::move(*value));
    }
    return std::optional<core::Json>();
}

core::Result<void> delete_encrypted_file(const fs::path& data_dir, std::string_view name, PlainFile plain) {
    if (auto checked = check_entry_name(name); !checked) return checked;
    const EntryPaths paths = paths_of(data_dir, name);
    std::lock_guard lock(core::lock_for_path(paths.entry));
    std::error_code ignored;
    fs::remove(paths.entry, ignored);
    if (plain == PlainFile::TakeOver) remove_plain_file(paths.plain);
    return {};
}

core::Result<void> encrypt_json_file(const fs::path& data_dir, std::string_view filename, const core::Json& data) {
    if (auto checked = check_command_name(data_dir, filename); !checked) return checked;
    return save_encrypted_json(data_dir, filename, data, command_plain_rule(filename));
}

core::Result<core::Json> decrypt_json_file(const fs::path& data_dir, std::string_view filename) {
    if (auto checked = check_command_name(data_dir, filename); !checked) return core::fail(checked.error());
    core::Result<std::optional<core::Json>> value = load_encrypted_json(data_dir, filename, command_plain_rule(filename));
    if (!value) return core::fail(value.error());
    return value->value_or(core::Json(nullptr));
}

core::Result<void> delete_encrypted_json_file(const fs::path& data_dir, std::string_view filename) {
    if (auto checked = check_command_name(data_dir, filename); !checked) return checked;
    return delete_encrypted_file(data_dir, filename, command_plain_rule(filename));
}

}  // namespace secure_store
