// The memory subject commands: creating a subject once per account, name and kind; listing the
// account's subjects with their counts; renaming or describing one; deleting one with its folder.
// Every command works on the subjects of the current account key (the empty key without an
// account); another account's subject is never read or changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_memory.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory {

// memory_create_subject (name, kind, description?): `MemorySubject` of the new subject, or of the
// account's subject of that trimmed name and lower-cased kind when there is one (nothing written,
// the description ignored). Checked before the account or the store are touched: "Invalid kind:
// <kind as given>" (not "textbook", "note" or "other" after Unicode lower-casing, no trimming),
// "Subject name is required" (blank name). Then "Insert subject failed: <cause>", "Fetch subject
// failed: <cause>".
core::Result<db::MemorySubject> create_subject(const std::string& name, const std::string& kind,
                                               const std::optional<std::string>& description,
                                               platform::AppHandle app);

// memory_list_subjects (kind?): the account's subjects (of the lower-cased kind when given), most
// recently changed first, each with "source_count" and "chapter_count". "List subjects failed:
// <cause>".
core::Result<std::vector<db::MemorySubjectEntry>> list_subjects(const std::optional<std::string>& kind,
                                                                platform::AppHandle app,
                                                                db::PooledConnection conn);

// memory_update_subject (id, name?, description?): sets the name and the description, each as
// given and only when given, then updated_at, in one transaction, and answers the row. "Subject
// not found for current user"; "Update subject failed: <cause>" (nothing changed); "Fetch subject
// failed: <cause>".
core::Result<db::MemorySubject> update_subject(const std::string& id, const std::optional<std::string>& name,
                                               const std::optional<std::string>& description,
                                               platform::AppHandle app, db::PooledConnection conn);

// memory_delete_subject (id): deletes the account's subject (its sources, chapters and pages go
// with it) and then its folder with everything in it; a folder that is missing or cannot be
// removed is ignored. Null. "Delete subject failed: <cause>", "Subject not found for current user".
core::Result<void> delete_subject(const std::string& id, platform::AppHandle app,
                                  db::PooledConnection conn);

}  // namespace handlers::memory
