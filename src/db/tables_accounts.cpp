// Write statements and sequences over the installation row, local profiles, group chat messages
// and PDF embedding statuses.
#include "db/tables_accounts.h"

#include <algorithm>
#include <thread>

#include "core/logging.h"
#include "core/uuid.h"
#include "db/query.h"
#include "db/store.h"

namespace db {
namespace {

Column users_column(const char* name) { return Column{"users", name}; }
Column chat_column(const char* name) { return Column{"chat_messages", name}; }

// A password given in clear is replaced by its hash; an empty one or a hash stays as it is.
core::Result<SystemConfig> with_hashed_password(SystemConfig row) {
    if (!row.password || row.password->empty() || core::is_password_hash(*row.password)) return row;
    auto hash = core::hash_password(*row.password);
    if (!hash) return core::fail(hash.error());
    row.password = std::move(*hash);
    return row;
}

// The stored PIN matches when it is the hash of `pin` at a cost still accepted (see
// verify_password), or, kept in clear by an earlier install, equals it.
bool pin_matches(const std::optional<std::string>& stored, std::string_view pin, int hash_cost) {
    if (!stored) return false;
    if (core::is_password_hash(*stored)) return core::verify_password(pin, *stored, hash_cost);
    return core::constant_time_equals(*stored, pin);
}

void log_ignored(std::string_view what, const std::string& cause) {
    core::log::warn(kLogTarget, std::string(what) + ": " + cause);
}

}  // namespace

// ---- Installation row ----------------------------------------------------------------------------

core::Result<std::int64_t> insert_system_row(Connection& conn, const SystemConfig& row) {
    auto stored = with_hashed_password(row);
    if (!stored) return core::fail(stored.error());
    return execute(conn, insert_record(*stored));
}

core::Result<std::int64_t> update_system_all_rows(Connection& conn, const SystemConfig& row) {
    auto stored = with_hashed_password(row);
    if (!stored) return core::fail(stored.error());
    Update statement{"system"};
    const auto set_present = [&](const char* column, const std::optional<std::string>& value) {
        if (value) statement.set(column, Value(*value));
    };
    set_present("machine_id", stored->machine_id);
    set_present("version", stored->version);
    set_present("verified", stored->verified);
    set_present("preference", stored->preference);
    set_present("initial", stored->initial);
    set_present("email", stored->email);
    set_present("password", stored->password);
    set_present("license_key", stored->license_key);
    return execute(conn, statement);
}

core::Result<SystemConfig> get_or_create_system_config(Connection& conn) {
    auto existing = load_system_row(conn);
    if (!existing) return core::fail(existing.error());
    if (*existing) return std::move(**existing);

    SystemConfig row;
    row.id = core::uuid_v4();
    row.version = "1.0.0";
    row.verified = "false";
    row.initial = "true";
    if (auto inserted = insert_system_row(conn, row); !inserted) {
        core::log::error(kLogTarget, "Error creating system config: " + inserted.error());
        return core::fail("Failed to create system config: " + inserted.error());
    }
    return row;
}

core::Result<std::string> system_account_key(Connection& conn) {
    auto row = get_or_create_system_config(conn);
    if (!row) return core::fail(row.error());
    std::string key = row->license_key.value_or("");
    std::replace(key.begin(), key.end(), '"', ' ');
    return key;
}

core::Result<SystemConfig> insert_model_download_row(Connection& conn, std::string_view app_version) {
    SystemConfig row;
    row.id = core::uuid_v4();
    row.machine_id = "";
    row.version = std::string(app_version);
    row.verified = "false";
    row.preference = "";
    row.initial = "false";
    row.email = "";
    row.password = "";
    row.license_key = "";
    if (auto inserted = insert_system_row(conn, row); !inserted) return core::fail(inserted.error());
    return row;
}

core::Result<void> mark_initial_setup_done(Connection& conn, SystemConfig row) {
    row.initial = "true";
    if (auto updated = update_system_all_rows(conn, row); !updated) {
        return core::fail("Failed to update system state: " + updated.error());
    }
    return {};
}

// ---- Local profiles ------------------------------------------------------------------------------

core::Result<User> create_user(Connection& conn, const NewUser& user, int hash_cost) {
    const auto failed = [](const std::string& cause) { return core::fail("Error saving new user: " + cause); };

    User row;
    row.id = core::uuid_v4();
    row.name = user.name;
    row.gender = user.gender;
    row.profile = user.profile;
    row.is_admin = user.is_admin;
    row.is_logged_in = user.is_admin;
    if (user.pin) {
        auto hash = core::hash_password(*user.pin, hash_cost);
        if (!hash) return failed(hash.error());
        row.pin = std::move(*hash);
    }

    // The insert and the sign-out of the other profiles stand or fall together.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    if (auto inserted = execute(conn, insert_record(row)); !inserted) return failed(inserted.error());
    if (row.is_logged_in == "true") {
        Update others{"users"};
        others.set("is_logged_in", to_value("false")).filter(ne(users_column("id"), to_value(*row.id)));
        if (auto cleared = execute(conn, others); !cleared) return failed(cleared.error());
    }
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return row;
}

namespace {

// What a sign-in asks of its writes: a failure is the answer, or a failure is only logged.
enum class FailedSignInWrites { reject, log_only };

// The writes of a sign-in on an open transaction: everyone out, this profile in, and the PIN that
// was checked (`checked_pin`) replaced by `new_hash` when there is one.
core::Result<void> write_sign_in(Connection& conn, std::string_view id, const std::string& checked_pin,
                                 const std::optional<std::string>& new_hash) {
    if (auto all = execute(conn, Update("users").set("is_logged_in", to_value("false"))); !all) {
        return core::fail(all.error());
    }
    Update this_one{"users"};
    this_one.set("is_logged_in", to_value("true")).filter(eq(users_column("id"), to_value(id)));
    if (auto one = execute(conn, this_one); !one) return core::fail(one.error());
    if (!new_hash) return {};
    Update upgrade{"users"};
    upgrade.set("pin", to_value(*new_hash))
        .filter(eq(users_column("id"), to_value(id)))
        .filter(eq(users_column("pin"), to_value(checked_pin)));
    if (auto upgraded = execute(conn, upgrade); !upgraded) return core::fail(upgraded.error());
    return {};
}

core::Result<bool> sign_in(Connection& conn, std::string_view id, std::string_view pin, int hash_cost,
                           FailedSignInWrites on_failure) {
    auto users = load_users_by_id(conn, id);
    if (!users) return core::fail("Error listing users: " + users.error());

    const auto match = std::find_if(users->begin(), users->end(), [&](const User& u) { return pin_matches(u.pin, pin, hash_cost); });
    if (match == users->end()) return false;

    // A PIN an earlier install kept in clear, or hashed at another cost, is stored hashed at today's
    // cost from now on. The slow hashing runs before the write lock is taken.
    std::optional<std::string> new_hash;
    if (core::needs_rehash(*match->pin, hash_cost)) {
        if (auto hash = core::hash_password(pin, hash_cost)) {
            new_hash = std::move(*hash);
        } else {
            log_ignored("Failed to hash the profile's PIN", hash.error());
        }
    }

    const auto failed = [&](const std::string& cause) -> core::Result<bool> {
        const std::string text = "Failed to log in user: " + cause;
        if (on_failure == FailedSignInWrites::log_only) {
            log_ignored("Signing the profile in changed nothing", text);
            return true;
        }
        core::log::error(kLogTarget, text);
        return core::fail(text);
    };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    if (auto written = write_sign_in(conn, id, *match->pin, new_hash); !written) return failed(written.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return true;
}

}  // namespace

core::Result<bool> sign_in_profile(Connection& conn, std::string_view id, std::string_view pin, int hash_cost) {
    return sign_in(conn, id, pin, hash_cost, FailedSignInWrites::reject);
}

core::Result<bool> login_user(Connection& conn, std::string_view id, std::string_view pin, int hash_cost) {
    return sign_in(conn, id, pin, hash_cost, FailedSignInWrites::log_only);
}

// ---- Chat messages -------------------------------------------------------------------------------

core::Result<ChatMessageRow> save_chat_message(Connection& conn, const NewChatMessage& message,
                                               std::string_view license_key, std::chrono::milliseconds retry_step) {
    const std::string id = core::uuid_v4();
    Insert statement{"chat_messages"};
    statement.value("id", to_value(id))
        .value("group_id", to_value(message.group_id))
        .value("sender_id", to_value(message.sender_id))
        .value("sender_name", to_value(message.sender_name))
        .value("message_content", to_value(message.message_content))
        .value("message_type", to_value(message.message_type))
        .value_if_present("file_data", message.file_data)
        .value("license_key", to_value(license_key));

    std::string last_error;
    for (int attempt = 1; attempt <= kChatSaveAttempts; ++attempt) {
        if (attempt > 1) std::this_thread::sleep_for(retry_step * (attempt - 1));
        auto inserted = execute(conn, statement);
        if (inserted) {
            auto row = load_chat_message(conn, id);
            if (!row) return core::fail(row.error());
            if (!*row) return core::fail(std::string(kRecordNotFound));
            return std::move(**row);
        }
        last_error = inserted.error();
    }
    return core::fail("Failed to save chat message after " + std::to_string(kChatSaveAttempts) +
                      " retries: " + last_error);
}

core::Result<std::int64_t> delete_chat_message(Connection& conn, std::string_view id, std::string_view license_key) {
    Delete statement{"chat_messages"};
    statement.filter(eq(chat_column("id"), to_value(id))).filter(eq(chat_column("license_key"), to_value(license_key)));
    return execute(conn, statement);
}

core::Result<std::int64_t> delete_group_chat_messages(Connection& conn, std::string_view group_id) {
    return execute(conn, Delete("chat_messages").filter(eq(chat_column("group_id"), to_value(group_id))));
}

// ---- PDF embedding status ------------------------------------------------------------------------

core::Result<std::int64_t> record_pdf_embedded(Connection& conn, std::string_view pdf_path, std::string_view pdf_name,
                                               std::string_view embedding_model, std::int32_t total_chunks) {
    static constexpr std::string_view kSql =
        "INSERT OR REPLACE INTO pdf_embedding_status (id, pdf_path, pdf_name, is_embedded, embedding_model, "
        "total_chunks, last_embedded_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";
    return conn.execute(kSql, {to_value(core::uuid_v4()), to_value(pdf_path), to_value(pdf_name), to_value(true),
                               to_value(embedding_model), to_value(total_chunks)});
}

core::Result<std::int64_t> reset_pdf_embedding_status(Connection& conn, std::string_view pdf_path) {
    static constexpr std::string_view kSql =
        "UPDATE pdf_embedding_status SET is_embedded = 0, total_chunks = 0, updated_at = CURRENT_TIMESTAMP "
        "WHERE pdf_path = ?1";
    return conn.execute(kSql, {to_value(pdf_path)});
}

}  // namespace db
