// The OpenRouter keys provisioned for accounts, one row per account key in `openrouter_keys`, the
// key sealed at rest and answered clear. Reads answer only the current account's rows (none without
// a current account). Rows: {"id", "license_key", "api_key", "user_email", "user_type", "limits",
// "provisioned_at", "last_used", "expires_at", "is_active", "created_at", "updated_at"}, timestamps
// local wall-clock text "YYYY-MM-DDTHH:MM:SS[.fff]".
//
//   save_openrouter_key (input: {"license_key", "api_key", "user_email", "user_type"?, "limits"?})
//     -> "updated" for an existing row (reactivated), else the new row's id
//     "Failed to query existing key: ", "Failed to update OpenRouter key: ", "Failed to save OpenRouter key: "
//   get_openrouter_key (licenseKeyParam) -> row or null; stamps last_used on a hit
//     "Failed to get OpenRouter key: "
//   get_openrouter_key_by_email (emailParam) -> row or null   "Failed to get OpenRouter key by email: "
//   delete_openrouter_key (licenseKeyParam) -> whether a row was deactivated   "Failed to delete OpenRouter key: "
//   cleanup_openrouter_keys -> rows deleted (inactive, unsaved for 30 days)   "Failed to cleanup OpenRouter keys: "
//   list_openrouter_keys -> active rows, latest last_used first   "Failed to list OpenRouter keys: "
// Each error text is followed by the cause. A stored key that cannot be opened fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/timestamp.h"

namespace platform {
class AppHandle;
}

namespace handlers::openrouter_storage {

struct SaveOpenRouterKeyInput {
    std::string license_key;
    std::string api_key;
    std::string user_email;
    std::optional<std::string> user_type;
    std::optional<std::string> limits;

    static core::Result<SaveOpenRouterKeyInput> from_json(const core::Json& json);
};

core::Result<std::string> save_openrouter_key(const SaveOpenRouterKeyInput& input, db::PooledConnection conn);
core::Result<core::Json> get_openrouter_key(const std::string& license_key, platform::AppHandle app,
                                            db::PooledConnection conn);
core::Result<core::Json> get_openrouter_key_by_email(const std::string& email, platform::AppHandle app,
                                                     db::PooledConnection conn);
core::Result<bool> delete_openrouter_key(const std::string& license_key, db::PooledConnection conn);
core::Result<std::int64_t> cleanup_openrouter_keys(db::PooledConnection conn);
core::Result<core::Json> list_openrouter_keys(platform::AppHandle app, db::PooledConnection conn);

// The clean-up as of `now` (local wall-clock time), for the command and for tests on a fixed clock.
core::Result<std::int64_t> cleanup_openrouter_keys_at(db::Connection& conn, db::Timestamp now);

}  // namespace handlers::openrouter_storage
