// The key-table commands: thin over the store's OpenRouter key functions, with the provider-key
// codec sealing keys on the way in and opening them on the way out.
#include "handlers/openrouter_storage/key_table.h"

#include <utility>

#include "core/json_args.h"
#include "db/rows_ai_usage.h"
#include "db/tables_ai_usage.h"
#include "platform/shell.h"
#include "secure_store/account_key.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::openrouter_storage {
namespace {

// The current account's key, or none: a missing account answers no rows rather than failing.
std::optional<std::string> current_account(platform::AppHandle app) {
    core::Result<std::string> key = secure_store::get_current_account_key(app);
    if (!key) return std::nullopt;
    return *key;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

core::Json row_or_null(const std::optional<db::OpenRouterKey>& row) {
    if (!row) return nullptr;
    core::Json out;
    db::to_json(out, *row);
    return out;
}

}  // namespace

core::Result<SaveOpenRouterKeyInput> SaveOpenRouterKeyInput::from_json(const core::Json& json) {
    core::RecordReader reader(json, "SaveOpenRouterKeyInput", 5);
    SaveOpenRouterKeyInput out;
    reader.field("license_key", out.license_key)
        .field("api_key", out.api_key)
        .field("user_email", out.user_email)
        .field("user_type", out.user_type)
        .field("limits", out.limits);
    return reader.finish(std::move(out));
}

core::Result<std::string> save_openrouter_key(const SaveOpenRouterKeyInput& input, db::PooledConnection conn) {
    db::SaveOpenRouterKeyInput stored{input.license_key, input.api_key, input.user_email, input.user_type,
                                      input.limits};
    return db::save_openrouter_key(*conn, stored, secure_store::sealed_text_codec(), db::local_now());
}

core::Result<core::Json> get_openrouter_key(const std::string& license_key, platform::AppHandle app,
                                            db::PooledConnection conn) {
    const std::optional<std::string> account = current_account(app);
    auto row = db::get_openrouter_key(*conn, license_key, view_of(account), secure_store::sealed_text_codec(),
                                      db::local_now());
    if (!row) return core::fail(row.error());
    return row_or_null(*row);
}

core::Result<core::Json> get_openrouter_key_by_email(const std::string& email, platform::AppHandle app,
                                                     db::PooledConnection conn) {
    const std::optional<std::string> account = current_account(app);
    auto row = db::get_openrouter_key_by_email(*conn, email, view_of(account), secure_store::sealed_text_codec());
    if (!row) return core::fail(row.error());
    return row_or_null(*row);
}

core::Result<bool> delete_openrouter_key(const std::string& license_key, db::PooledConnection conn) {
    auto changed = db::delete_openrouter_key(*conn, license_key);
    if (!changed) return core::fail(changed.error());
    return *changed > 0;
}

core::Result<std::int64_t> cleanup_openrouter_keys_at(db::Connection& conn, db::Timestamp now) {
    return db::cleanup_openrouter_keys(conn, now);
}

core::Result<std::int64_t> cleanup_openrouter_keys(db::PooledConnection conn) {
    return cleanup_openrouter_keys_at(*conn, db::local_now());
}

core::Result<core::Json> list_openrouter_keys(platform::AppHandle app, db::PooledConnection conn) {
    const std::optional<std::string> account = current_account(app);
    auto rows = db::list_openrouter_keys(*conn, view_of(account), secure_store::sealed_text_codec());
    if (!rows) return core::fail(rows.error());
    core::Json out = core::Json::array();
    for (const db::OpenRouterKey& row : *rows) {
        core::Json item;
        db::to_json(item, row);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace handlers::openrouter_storage
