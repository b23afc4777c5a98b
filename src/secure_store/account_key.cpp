// Account key lookups and the system row.
#include "secure_store/account_key.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/uuid.h"
#include "db/pool.h"
#include "db/store.h"
#include "db/tables_accounts.h"
#include "secure_store/encrypted_json_store.h"

namespace secure_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataDirError = "Failed to get app data directory";

std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlank);
    return std::string(text.substr(first, last - first + 1));
}

// A key as a log line may show it: "..." and its last four characters; a key of four characters or
// fewer shows nothing of itself.
std::string key_preview(std::string_view key) {
    if (key.size() <= 4) return "...";
    return "..." + std::string(key.substr(key.size() - 4));
}

// The system row's license_key, or none when the row cannot be read or created.
std::optional<std::string> system_license_key(platform::AppHandle app) {
    core::Result<db::SystemConfig> row = get_or_create_system_config(app);
    if (!row) return std::nullopt;
    return row->license_key;
}

enum class KeySource { Recorded, SystemRow };

core::Result<std::pair<std::string, KeySource>> find_account_key(platform::AppHandle app) {
    std::optional<std::string> recorded = recorded_account_key(app);
    if (key_counts(recorded)) return std::pair{std::move(*recorded), KeySource::Recorded};
    std::optional<std::string> stored = system_license_key(app);
    if (key_counts(stored)) return std::pair{std::move(*stored), KeySource::SystemRow};
    return core::fail(std::string(kNoAccountKey));
}

}  // namespace

bool key_counts(const std::optional<std::string>& key) { return key && !trimmed(*key).empty(); }

core::Result<void> record_account_key(const fs::path& data_dir, std::string_view key) {
    core::Json value = core::Json::object();
    value["license_key"] = key;
    return save_encrypted_json(data_dir, kRecordedKeyEntry, value);
}

std::optional<std::string> recorded_account_key(const fs::path& data_dir) {
    core::Result<std::optional<core::Json>> value = load_encrypted_json(data_dir, kRecordedKeyEntry);
    if (!value || !*value || !(*value)->is_object()) return std::nullopt;
    const auto key = (*value)->find("license_key");
    if (key == (*value)->end() || !key->is_string()) return std::nullopt;
    return key->get<std::string>();
}

core::Result<db::SystemConfig> get_or_create_system_config(db::Connection& conn) {
    core::print_line("Attempting to get system config...");
    core::Result<std::optional<db::SystemConfig>> existing = db::load_system_row(conn);
    if (existing && *existing) {
        core::print_line("Found existing system config");
        return std::move(**existing);
    }
    if (!existing) {
        core::print_line("Database error: " + existing.error());
        return core::fail("Database error: " + existing.error());
    }

    // The table looked empty: check again under the write lock, so a concurrent caller's row is
    // found rather than a second one inserted.
    core::Result<db::Transaction> transaction = db::Transaction::begin_immediate(conn);
    if (!transaction) {
        core::print_line("Database error: " + transaction.error());
        return core::fail("Database error: " + transaction.error());
    }
    existing = db::load_system_row(conn);
    if (!existing) {
        core::print_line("Database error: " + existing.error());
        return core::fail("Database error: " + existing.error());
    }
    if (*existing) {
        core::print_line("Found existing system config");
        return std::move(**existing);
    }

    core::print_line("No system config found, creating default...");
    db::SystemConfig row;
    row.id = core::uuid_v4();
    row.version = "1.0.0";
    row.verified = "false";
    row.initial = "true";
    core::Result<std::int64_t> inserted = db::insert_system_row(conn, row);
    core::Result<void> committed = inserted ? transaction->commit() : core::Result<void>();
    if (!inserted || !committed) {
        const std::string cause = inserted ? committed.error() : inserted.error();
        core::print_line("Error creating system config: " + cause);
        return core::fail("Failed to create system config: " + cause);
    }
    core::print_line("Successfully created default system config");
    return row;
}

core::Result<void> record_account_key(platform::AppHandle app, std::string_view key) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail(std::string(kDataDirError));
    return record_account_key(*dir, key);
}

std::optional<std::string> recorded_account_key(platform::AppHandle app) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return std::nullopt;
    return recorded_account_key(*dir);
}

core::Result<db::SystemConfig> get_or_create_system_config(platform::AppHandle app) {
    const std::shared_ptr<db::Pool> pool = app.state<db::Pool>();
    if (!pool) return core::fail("Failed to get pool state");
    core::Result<db::PooledConnection> conn = pool->get();
    if (!conn) return core::fail("Couldn't get db connection");
    return secure_store::get_or_create_system_config(conn->get());
}

core::Result<std::string> get_current_account_key(platform::AppHandle app) {
    core::Result<std::pair<std::string, KeySource>> found = find_account_key(app);
    if (!found) return core::fail(found.error());
    return std::move(found->first);
}

core::Result<std::string> lookup_account_key(platform::AppHandle app) {
    core::Result<std::pair<std::string, KeySource>> found = find_account_key(app);
    if (!found) {
        core::print_line("❌ No license key found in any location");
        return core::fail(found.error());
    }
    core::print_line(std::string(found->second == KeySource::Recorded ? "✅ Found license key from session: "
                                                                      : "✅ Found license key from system config: ") +
                     key_preview(found->first));
    return std::move(found->first);
}

std::string current_user_key(platform::AppHandle app) {
    const std::optional<std::string> recorded = recorded_account_key(app);
    if (key_counts(recorded)) return trimmed(*recorded);
    const std::string stored = get_system_account_key(app);
    if (key_counts(stored)) return trimmed(stored);
    return std::string(kCurrentUserFallback);
}

std::string get_system_account_key(platform::AppHandle app) {
    std::string key = system_license_key(app).value_or("");
    std::replace(key.begin(), key.end(), '"', ' ');
    return key;
}

}  // namespace secure_store
