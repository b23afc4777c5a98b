// The device id that names this machine to the account portal, kept encrypted in
// "device_id.txt.enc", and the three machine-bound keys derived from it and from the machine's
// identity and host name: the device-id key, the session key and the storage key.
//
// Nothing is cached: every call reads the machine identity, the host name and the record afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace secure_store {

using Key = core::Sha256Digest;

inline constexpr std::string_view kDeviceIdFile = "device_id.txt.enc";
inline constexpr std::string_view kLegacyDeviceIdFile = "device_id.txt";
// Stands in for a host name that cannot be read, in the device-id key and a new device id.
inline constexpr std::string_view kFallbackHostName = "device";

// The host part of a new device id: the first 8 characters of `host_name` that are alphabetic or
// numeric in the Unicode sense, then lower-cased by the full Unicode mapping (which may lengthen it).
std::string device_id_host_part(std::string_view host_name);

// "duzive-" + host part + "-" + the first 12 characters of `machine_identity`.
std::string make_device_id(std::string_view host_name, std::string_view machine_identity);

// A new device id for this machine, from its host name (or "device") and identity.
std::string new_device_id();

// SHA-256 over machine identity, host name (or "device") and the device-id salt.
Key derive_device_id_key();
// SHA-256 over the device id, the session-key salt and the host name when it can be read.
Key derive_session_key(std::string_view device_id);
// SHA-256 over machine identity, the device id and the storage-key salt.
Key derive_storage_key(std::string_view device_id);

// The record text {"encrypted_data","nonce","created_at"} (compact) of `device_id` sealed under
// `key` with `nonce` (12 bytes). Fails with "Failed to encrypt device ID: <cause>".
core::Result<std::string> seal_device_id_record(std::string_view device_id, const Key& key,
                                                std::span<const std::uint8_t> nonce, std::int64_t created_at);

// Reads the device id back from a record text. Fails with the load texts ("Invalid nonce format",
// "Failed to decrypt device ID: authentication failed", ...).
core::Result<std::string> open_device_id_record(std::string_view record_text, const Key& key);

// Encrypts `device_id` under the device-id key with a fresh nonce and writes "device_id.txt.enc"
// (0600, atomically) in `data_dir`, which is not created here. Fails with
// "Failed to save encrypted device ID: <cause>" or "Failed to encrypt device ID: <cause>".
core::Result<void> save_encrypted_device_id(const std::filesystem::path& data_dir, std::string_view device_id);

// The device id of this installation: read from the record; else taken over from a legacy
// "device_id.txt" (trimmed; the legacy file is deleted once the record is written); else made anew
// and saved. Failures of the files are written to standard error and never reach the caller.
std::string get_or_create_device_id(const std::filesystem::path& data_dir);

}  // namespace secure_store
