// A small keyed store of JSON values, each encrypted in its own file of the application data
// directory and bound to this machine. For a name N the files are:
//   N.enc      the entry: an `EncryptedSession` envelope (compact) whose ciphertext is the value's
//              compact JSON, AES-256-GCM under the storage key of the device id ("v2-current");
//   N.enc.bak  the entry as it was before the last save;
//   N          a plain JSON file of an older version, taken over at its first load (never a file
//              that is itself an envelope: that is another entry's).
// Entries written under older keys are opened by trying, in order, the storage key of the current
// device id ("v2-current") and of the envelope's ("v2-embedded"), then the session key of each
// ("v1-current", "v1-embedded"), and are rewritten under "v2-current" once opened.
//
// Saves of one name are serialised and replace the entry atomically (0600 files, 0700 folders),
// so a load never sees a half-written entry or a moment without one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "secure_store/device_identity.h"
#include "secure_store/session_records.h"

namespace secure_store {

inline constexpr std::int64_t kEntryLifetimeSeconds = 31536000;

// Whether the plain file of an older version under the same name is read, migrated and removed.
// The command forms leave the plain files that other features of the app keep under their own
// names in the data directory (`user_config.json` and the like) untouched.
enum class PlainFile { TakeOver, Leave };

// A name may hold folder separators but must stay inside the data directory: not empty, no NUL,
// not absolute, no ".." component. Refused with "Invalid file name".
core::Result<void> check_entry_name(std::string_view name);

// The envelope text of `value` sealed under `key` with a fresh nonce (compact JSON); used by saves
// and by tests that make entries of older key versions.
core::Result<std::string> seal_entry(const core::Json& value, const Key& key, std::string_view device_id);

// Reads and parses one envelope file: "Failed to read encrypted file: <cause>",
// "Failed to parse encrypted file: <cause>".
core::Result<EncryptedSession> read_encrypted_envelope(const std::filesystem::path& path);

// Writes the entry. Errors: "Invalid file name", "Failed to create directory <folder>: <cause>",
// "Failed to serialize data: <cause>", "Failed to encrypt data: <cause>",
// "Failed to write encrypted tmp file: <cause>". The previous entry becomes the backup, except that
// an entry no key opens never replaces a backup that does open.
core::Result<void> save_encrypted_json(const std::filesystem::path& data_dir, std::string_view name,
                                       const core::Json& value, PlainFile plain = PlainFile::TakeOver);

// The value, or none when neither the entry nor (when taken over) the plain file exists. The
// backup is read only when the entry cannot be read or parsed ("Failed to read encrypted file
// (primary + backup): <primary> | <backup>"); an entry that no key opens fails with
// "v1-embedded: <reason>". Plain files: "Failed to read file: ", "Failed to parse JSON: ".
core::Result<std::optional<core::Json>> load_encrypted_json(const std::filesystem::path& data_dir,
                                                            std::string_view name,
                                                            PlainFile plain = PlainFile::TakeOver);

// Removes the entry and (when taken over) the plain file, ignoring both outcomes; the backup stays.
core::Result<void> delete_encrypted_file(const std::filesystem::path& data_dir, std::string_view name,
                                         PlainFile plain = PlainFile::TakeOver);

// ---- The forms the web interface calls ------------------------------------------------------------
// A name there must be a single plain file name (no "/", NUL, "." or "..") that is not another
// entry's file (ending ".enc", ".enc.bak" or ".tmp"), none of its files may
// be a symbolic link, and a plain file that another feature keeps under that name is never taken
// over. Refused with "Invalid file name".

core::Result<void> encrypt_json_file(const std::filesystem::path& data_dir, std::string_view filename,
                                     const core::Json& data);
core::Result<core::Json> decrypt_json_file(const std::filesystem::path& data_dir, std::string_view filename);
core::Result<void> delete_encrypted_json_file(const std::filesystem::path& data_dir, std::string_view filename);

}  // namespace secure_store
