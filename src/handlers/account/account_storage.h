// The commands of account storage: the device id, the sign-in session file, the encrypted JSON
// file store, the system row and the bundle upload. Each resolves the application data directory
// and calls the secure store; a directory that cannot be resolved answers "Failed to get app data
// directory".
#pragma once

#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"
#include "secure_store/bundle_files.h"

namespace handlers::account {

// get_machine_id: the device id.
core::Result<std::string> get_machine_id(platform::AppHandle app);

// get_secure_session_info, check_session_validity, logout_secure_session, migrate_to_secure_session.
core::Result<core::Json> get_secure_session_info(platform::AppHandle app);
bool check_session_validity(platform::AppHandle app);
core::Result<void> logout_secure_session(platform::AppHandle app);
core::Result<core::Json> migrate_to_secure_session(platform::AppHandle app);

// encrypt_json_file_command (filename, data), decrypt_json_file_command (filename: the value or
// null), delete_encrypted_file_command (filename).
core::Result<void> encrypt_json_file_command(platform::AppHandle app, const std::string& filename,
                                             const core::Json& data);
core::Result<core::Json> decrypt_json_file_command(platform::AppHandle app, const std::string& filename);
core::Result<void> delete_encrypted_file_command(platform::AppHandle app, const std::string& filename);

// get_system_config: the system row (made with its defaults when missing) as {"id", "machine_id",
// "version", "verified", "preference", "initial", "email", "password", "license_key"}; the
// password is a salted hash and is always answered as null.
core::Result<core::Json> get_system_config(platform::AppHandle app);

// upload_bundle (bundlePath): unpacks the bundle into the imported-bundles folder and hands the
// folder to the indexer `index_for` answers, asked once the bundle is unpacked (the projects
// owner's indexer of that moment; an empty one logs that the bundle was unpacked only). "Bundle processed successfully", or "Failed to resolve user
// data dir", "Failed to create directory", "Failed to extract bundle: ...".
core::Result<std::string> upload_bundle(platform::AppHandle app, const std::string& bundle_path,
                                        const std::function<secure_store::BundleIndexer()>& index_for);

}  // namespace handlers::account
