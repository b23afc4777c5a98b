// The cloud-synced textbook registry: one JSON object per account,
// "memory/<user key>/textbook_cloud_synced.json", each member a book id with the record the page
// stored for it (at least "book_id" and "subject_id" texts; the rest is the page's and kept as
// given), in insertion order. An older registry of the same form directly in the data directory
// is read and merged, never changed.
//
// Every read, change and write of one registry file happens under that file's process-wide lock,
// and a write replaces the file atomically, so two commands never lose each other's change and a
// crash never leaves half a file. A damaged registry reads as empty, but the damaged file is first
// kept beside it as "textbook_cloud_synced.json.bad" (".bad.1", ".bad.2", ... when such copies
// exist, never replacing one), so no record is lost for good.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory {

inline constexpr std::string_view kSyncRegistryName = "textbook_cloud_synced.json";

// <data>/memory/<user key>/textbook_cloud_synced.json; never the older layout.
std::filesystem::path sync_registry_path(const std::filesystem::path& data_dir, std::string_view account_key);

// The registry's members in file order; an empty object when the file is missing, unreadable, not
// UTF-8, not JSON, or JSON other than an object. With `keep_damaged`, a file that exists but is
// damaged is first moved aside to the first free ".bad" name. Never fails. Callers hold the file's
// lock (core::lock_for_path).
core::Json read_sync_registry(const std::filesystem::path& path, bool keep_damaged);

// Replaces the file with the registry indented by two spaces, no final newline ("{}" when empty).
// "Create memory dir failed: <cause>", "Write sync registry failed: <cause>".
core::Result<void> write_sync_registry(const std::filesystem::path& path, const core::Json& registry);

// memory_cloud_synced_list: the records of the account's subjects in registry order, after dropping
// those of other subjects and appending those of the older registry whose subject is the account's
// and whose book the registry lacks; the file is written only when that changed it. "Failed to
// resolve app data dir", "List subjects failed: <cause>", and the write's texts.
core::Result<core::Json> cloud_synced_list(platform::AppHandle app, db::PooledConnection conn);

// memory_cloud_synced_set (record): stores the record under its "book_id", in place when present,
// appended otherwise. Null. Checked first: "Sync record is missing book_id", "Sync record is
// missing subject_id"; then "Failed to resolve app data dir", "Subject not found for current user",
// the write's texts.
core::Result<void> cloud_synced_set(const core::Json& record, platform::AppHandle app);

// memory_cloud_synced_clear (bookId): removes the book's member, the last member taking its place;
// writes only when something was removed. Null. "Failed to resolve app data dir", the write's texts.
core::Result<void> cloud_synced_clear(const std::string& book_id, platform::AppHandle app);

}  // namespace handlers::memory
