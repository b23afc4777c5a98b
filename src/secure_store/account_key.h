// The current account key: the key sign-in recorded (kept in the encrypted JSON file store, bound
// to this machine), else the `license_key` of the store's single `system` row. Offered in the
// shapes the features use, with the `system` row itself (read, or created with its defaults).
// Nothing is cached: every lookup reads afresh.
//
// A key is never logged; a lookup that logs its source shows only its last four characters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/rows_accounts.h"
#include "db/sqlite.h"
#include "platform/shell.h"

namespace secure_store {

// The store entry of the recorded key: a name with a folder, so the single-name command forms of
// the encrypted file store can never read it.
inline constexpr std::string_view kRecordedKeyEntry = "account/recorded_account_key";
inline constexpr std::string_view kNoAccountKey = "No license key found";
inline constexpr std::string_view kCurrentUserFallback = "current_user";

// True when `key` is present and not empty once white space is trimmed at both ends.
bool key_counts(const std::optional<std::string>& key);

// ---- The recorded key, by data directory -----------------------------------------------------------

// Stores {"license_key": key}; answers the store's error text.
core::Result<void> record_account_key(const std::filesystem::path& data_dir, std::string_view key);
// The recorded key, or none when nothing was recorded or it cannot be read.
std::optional<std::string> recorded_account_key(const std::filesystem::path& data_dir);

// ---- The system row, on a connection ------------------------------------------------------------

// The first `system` row; on an empty table inserts the default row (a new UUID id, version
// "1.0.0", verified "false", initial "true", the rest NULL) inside one immediate transaction, so
// two callers never create two rows. Writes "Attempting to get system config...", then "Found
// existing system config", or "No system config found, creating default..." and "Successfully
// created default system config" to standard output. Errors: "Failed to create system config:
// <cause>" (logged as "Error creating system config: <cause>"), "Database error: <cause>".
core::Result<db::SystemConfig> get_or_create_system_config(db::Connection& conn);

// ---- The services, by application ----------------------------------------------------------------

core::Result<void> record_account_key(platform::AppHandle app, std::string_view key);
std::optional<std::string> recorded_account_key(platform::AppHandle app);

// Takes a connection of the start-up pool (the managed db::Pool). Adds the errors
// "Failed to get pool state" (no pool registered) and "Couldn't get db connection".
core::Result<db::SystemConfig> get_or_create_system_config(platform::AppHandle app);

// The recorded key as recorded, else the system row's license_key as stored; else fails with
// "No license key found".
core::Result<std::string> get_current_account_key(platform::AppHandle app);
// The same, writing "✅ Found license key from session: ...<last 4>", "✅ Found license key from
// system config: ...<last 4>" (just "..." for a key of four characters or fewer) or
// "❌ No license key found in any location".
core::Result<std::string> lookup_account_key(platform::AppHandle app);
// The recorded key trimmed, else get_system_account_key trimmed, else "current_user". Never fails.
std::string current_user_key(platform::AppHandle app);
// The system row's license_key with each double quote replaced by a blank; the empty text when
// the column is NULL or the row cannot be read.
std::string get_system_account_key(platform::AppHandle app);

}  // namespace secure_store
