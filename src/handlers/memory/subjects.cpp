// Memory subjects: thin over the store's memory sequences, with the subject folder's removal.
#include "handlers/memory/subjects.h"

#include "core/unicode_case.h"
#include "db/field_text.h"
#include "db/store.h"
#include "db/tables_memory.h"
#include "handlers/memory/memory_folders.h"
#include "platform/shell.h"

namespace handlers::memory {

namespace {
// Creates, lists, updates and deletes the current account's memory subjects, checking input here
// and leaving the row work to the store. Kinds are lower-cased before the exact comparison, so
// "Note" is accepted as "note" but " note" is refused. The commands hand the key from
// memory_account_key to the store, which limits the work to that account. Creating takes a
// connection only after its checks have passed, while the other commands are given one.
bool is_subject_kind(std::string_view kind) { return kind == "textbook" || kind == "note" || kind == "other"; }
}  // namespace

core::Result<db::MemorySubject> create_subject(const std::string& name, const std::string& kind,
                                               const std::optional<std::string>& description,
                                               platform::AppHandle app) {
    const std::string lowered = core::unicode_lowercase(kind);
    if (!is_subject_kind(lowered)) return core::fail("Invalid kind: " + kind);
    const std::string trimmed(db::trim_white_space(name));
    if (trimmed.empty()) return core::fail("Subject name is required");
    const std::string key = memory_account_key(app);
    return db::with_connection([&](db::Connection& conn) {
        // The key is passed twice, as the account the store works under and as a field of the new
        // row.
        return db::create_memory_subject(conn, key, db::NewMemorySubject{trimmed, lowered, description, key});
    });
}

core::Result<std::vector<db::MemorySubjectEntry>> list_subjects(const std::optional<std::string>& kind,
                                                                platform::AppHandle app,
                                                                db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    // Must outlive the store call, which gets only a view of this text. The kind is not checked
    // against the known ones, so an unknown kind goes to the store as a filter and is not refused.
    std::optional<std::string> lowered;
    if (kind) lowered = core::unicode_lowercase(*kind);
    return db::list_memory_subject_entries(*conn, key, lowered ? std::optional<std::string_view>(*lowered) : std::nullopt);
}

core::Result<db::MemorySubject> update_subject(const std::string& id, const std::optional<std::string>& name,
                                               const std::optional<std::string>& description,
                                               platform::AppHandle app, db::PooledConnection conn) {
    // An absent name or description is passed on as absent, which keeps "leave it" distinct from
    // "set it to empty". Unlike on creation, the name is not trimmed here.
    return db::update_memory_subject(*conn, memory_account_key(app), id, name, description);
}

core::Result<void> delete_subject(const std::string& id, platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    auto deleted = db::delete_memory_subject(*conn, id, key);
    if (!deleted) return core::fail("Delete subject failed: " + deleted.error());
    // The statement can succeed without matching a row. Returning on 0 keeps the folder removal
    // below from running for an unknown id or another account's subject.
    if (*deleted == 0) return core::fail("Subject not found for current user");
    auto data_dir = memory_data_dir(app);
    // From here on the row is gone, so an unresolved folder does not turn the deletion into a
    // failure.
    if (!data_dir) return {};
    if (auto relative = subject_rel_dir(*data_dir, key, id); relative) remove_memory_tree(*data_dir, *relative);
    return {};
}

}  // namespace handlers::memory
