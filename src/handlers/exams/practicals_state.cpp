// The AI-practicals commands over db/tables_exams.h and db/rows_exams.h.
#include "handlers/exams/practicals_state.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/json_args.h"
#include "db/store.h"
#include "db/tables_exams.h"
#include "secure_store/account_key.h"

namespace handlers::exams {
namespace {

// The store's rule for a key it skips or refuses: empty or white space only.
bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

core::Result<PracticalsEntry> PracticalsEntry::from_json(const core::Json& json) {
    core::RecordReader reader(json, "PracticalsStateRow", 2);
    PracticalsEntry out;
    reader.field("key", out.key).field("value", out.value);
    return reader.finish(std::move(out));
}

std::string practicals_scope(platform::AppHandle app) {
    return secure_store::get_current_account_key(app).value_or("");
}

core::Result<std::vector<db::PracticalsStateRow>> ai_practicals_load(platform::AppHandle app,
                                                                     db::PooledConnection conn) {
    return db::load_practicals_state(*conn, practicals_scope(app));
}

core::Result<void> ai_practicals_set(platform::AppHandle app, const std::string& key, const std::string& value) {
    // A blank key is refused before the account is looked up or a connection taken.
    if (is_blank(key)) return core::fail("key is required");
    const std::string scope = practicals_scope(app);
    return db::with_connection(
        [&](db::Connection& conn) { return db::set_practicals_state(conn, scope, key, value); });
}

core::Result<std::int64_t> ai_practicals_set_many(platform::AppHandle app, const std::vector<PracticalsEntry>& entries,
                                                  db::PooledConnection conn) {
    const std::vector<db::PracticalsStateRow> rows(entries.begin(), entries.end());
    auto saved = db::set_practicals_state_entries(*conn, practicals_scope(app), rows);
    if (!saved) return core::fail(saved.error());
    return static_cast<std::int64_t>(std::ranges::count_if(
        rows, [](const db::PracticalsStateRow& row) { return !is_blank(row.key); }));
}

core::Result<void> ai_practicals_remove(platform::AppHandle app, const std::string& key, db::PooledConnection conn) {
    auto removed = db::remove_practicals_state(*conn, practicals_scope(app), key);
    if (!removed) return core::fail(removed.error());
    return {};
}

}  // namespace handlers::exams
