// The purge of legacy conversations (see chat_purge.h).
#include "handlers/chat/chat_purge.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "db/rows_ai_usage.h"
#include "db/tables_ai_usage.h"
#include "handlers/chat/chat_record.h"
#include "platform/data_folder.h"
#include "secure_store/account_key.h"

namespace handlers::chat {

namespace fs = std::filesystem;

namespace {

// Removes conversation files and generated image rows whose owner is not a known account. The
// known keys are gathered first, from the system table, the key recorded in the data folder and
// the current account key, each trimmed and with blanks and the placeholder left out. Both
// conversation folders are then walked and each file is judged by its owner, after which the image
// rows are judged against the same set. The set must be complete before anything is deleted,
// because an account missing from it loses its conversations.
void add_key(std::set<std::string>& keys, std::string_view key) {
    const std::string_view trimmed = core::trim_blanks(key);
    if (!trimmed.empty() && trimmed != kPlaceholderOwner) keys.emplace(trimmed);
}

// The top-level string `user_id` of a JSON text, trimmed; empty in every other case.
std::string file_owner(std::string_view text) {
    // Only the owner is looked up, so a file can be judged even if it would not load as a full
    // record. Text that is not JSON, or has no string owner, gives an empty owner, and
    // purge_folder then removes the file.
    const core::Result<core::Json> value = core::parse_json(text);
    if (!value || !value->is_object()) return {};
    const auto it = value->find("user_id");
    if (it == value->end() || !it->is_string()) return {};
    return std::string(core::trim_blanks(it->get_ref<const std::string&>()));
}

// Answers how many files were removed. A missing folder has nothing to purge, and one that cannot
// be opened is logged and counts as 0, so the other family is still handled.
std::int64_t purge_folder(const fs::path& folder, const std::set<std::string>& known_owners) {
    std::error_code error;
    if (!fs::exists(folder, error)) return 0;
    fs::directory_iterator entries(folder, error);
    if (error) {
        core::print_line(fmt::format("⚠️ purge_legacy_chat_histories: read_dir({}) failed: {}", folder.string(),
                                     error.message()));
        return 0;
    }
    std::int64_t removed = 0;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path path = entries->path();
        if (!is_conversation_file(path)) continue;
        // Judged and removed under the file's lock, so a save in between is judged as saved.
        std::lock_guard lock(conversation_file_lock(path));
        const core::Result<std::string> text = core::read_whole_file(path);
        // A file that cannot be read has an unknown owner, so it is kept; only content that was
        // actually seen can condemn a file.
        if (!text) continue;
        const std::string owner = file_owner(*text);
        if (!owner.empty() && owner != kPlaceholderOwner && known_owners.contains(owner)) continue;
        // A separate error code is needed because `error` controls the loop: a failed removal
        // stored there would end the walk at that file.
        std::error_code removal;
        fs::remove(path, removal);
        if (removal) {
            core::print_line(fmt::format("⚠️ Failed to remove chat {}: {}", path.string(), removal.message()));
            continue;
        }
        ++removed;
        // The owner is an account no one here knows, the placeholder or blank: shown by its end only.
        const std::string shown = owner.size() <= 4 ? owner : "..." + owner.substr(owner.size() - 4);
        core::print_line(fmt::format("🧹 Purged chat file (owner='{}'): {}", shown, path.string()));
    }
    return removed;
}

// Best effort: nothing is reported to the caller. If the rows cannot be loaded, none are deleted.
void purge_generated_images(db::Connection& conn, const std::set<std::string>& known_owners) {
    const core::Result<std::vector<db::GeneratedImageAccount>> rows = db::load_generated_image_accounts(conn);
    if (!rows) return;
    std::vector<std::string> orphans;
    for (const db::GeneratedImageAccount& row : *rows) {
        // Rows are deleted by id, so one without an id cannot be named and is passed over. A row
        // with a blank key, or a key outside the set, is an orphan.
        if (!row.id) continue;
        const std::string_view key = core::trim_blanks(row.license_key);
        if (!key.empty() && known_owners.contains(std::string(key))) continue;
        orphans.push_back(*row.id);
    }
    if (orphans.empty()) return;
    const core::Result<std::int64_t> deleted = db::delete_generated_images(conn, orphans);
    // A failed deletion is also logged as 0 rows.
    core::print_line(fmt::format("🧹 Purged {} orphan generated_images rows", deleted.value_or(0)));
}

}  // namespace

core::Result<std::set<std::string>> known_account_keys(db::Connection& conn, const fs::path& data_dir) {
    std::set<std::string> keys;
    core::Result<db::Statement> query = conn.prepare("SELECT license_key FROM system");
    if (!query) return core::fail(std::move(query.error()));
    for (;;) {
        core::Result<bool> row = query->step();
        // Any read error fails the whole call. A partial set would make the accounts not yet read
        // look unknown, and their files would be purged.
        if (!row) return core::fail(std::move(row.error()));
        if (!*row) break;
        if (query->is_null(0)) continue;
        // As the current key is read from the row: a double quote stands for a blank.
        std::string key = query->column_text(0);
        std::replace(key.begin(), key.end(), '"', ' ');
        add_key(keys, key);
    }
    // The recorded key is added beside the table's keys, and the set drops it if it is already
    // there.
    if (const std::optional<std::string> recorded = secure_store::recorded_account_key(data_dir))
        add_key(keys, *recorded);
    return keys;
}

std::int64_t purge_legacy_conversations(const fs::path& data_dir, const std::set<std::string>& known_owners,
                                        db::Connection& conn) {
    std::int64_t removed = 0;
    for (const ChatFamily family : {ChatFamily::Chat, ChatFamily::Image}) {
        // Both families add to one total. The image rows purged afterwards are logged on their own
        // and are not part of the answer.
        removed += purge_folder(conversation_folder(data_dir, family), known_owners);
    }
    purge_generated_images(conn, known_owners);
    core::print_line(fmt::format("🧹 purge_legacy_chat_histories removed {} chat files", removed));
    return removed;
}

core::Result<std::int64_t> purge_legacy_chat_histories(platform::AppHandle app, db::PooledConnection conn) {
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(data.error());
    core::Result<std::set<std::string>> known = known_account_keys(conn.get(), data->path);
    if (!known) return core::fail("Failed to read known accounts: " + known.error());
    // The current account is added even if neither the table nor the record names it, so the
    // user's own conversations survive the purge. This must come before
    // purge_legacy_conversations.
    add_key(*known, secure_store::current_user_key(app));
    core::print_line(fmt::format("🧹 purge_legacy_chat_histories: {} known account(s)", known->size()));
    return purge_legacy_conversations(data->path, *known, conn.get());
}

}  // namespace handlers::chat
