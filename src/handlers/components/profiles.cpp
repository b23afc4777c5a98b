// Command bodies of local profiles.
#include "handlers/components/profiles.h"

#include <algorithm>
#include <optional>

#include "core/logging.h"
#include "core/password_hash.h"
#include "db/tables_accounts.h"

namespace handlers::components {
namespace {

constexpr std::string_view kLogTarget = "DozezaViv::profiles";

bool pin_matches(const std::optional<std::string>& stored, std::string_view pin) {
    if (!stored) return false;
    if (core::is_password_hash(*stored)) return core::verify_password(pin, *stored);
    return core::constant_time_equals(*stored, pin);
}

// The writes of a sign-in, on an open transaction: everyone out, this profile in, and a clear PIN
// replaced by its hash (only while the row still holds that clear PIN).
core::Result<void> write_sign_in(db::Connection& conn, const std::string& id, const std::optional<std::string>& clear_pin,
                                 const std::optional<std::string>& hashed_pin) {
    if (auto out = conn.execute("UPDATE users SET is_logged_in = ?1", {db::Value(std::string("false"))}); !out) {
        return core::fail(out.error());
    }
    if (auto in = conn.execute("UPDATE users SET is_logged_in = ?1 WHERE id = ?2",
                               {db::Value(std::string("true")), db::Value(id)});
        !in) {
        return core::fail(in.error());
    }
    if (clear_pin && hashed_pin) {
        if (auto upgraded = conn.execute("UPDATE users SET pin = ?1 WHERE id = ?2 AND pin = ?3",
                                         {db::Value(*hashed_pin), db::Value(id), db::Value(*clear_pin)});
            !upgraded) {
            return core::fail(upgraded.error());
        }
    }
    return {};
}

}  // namespace

core::Result<db::User> create_user(const std::string& name, const std::string& pin, const std::string& gender,
                                   const std::string& profile, const std::string& is_admin, db::PooledConnection conn) {
    return db::create_user(*conn, db::NewUser{name, pin, gender, profile, is_admin});
}

core::Result<std::vector<db::User>> list_users(db::PooledConnection conn) { return db::list_users(*conn); }

core::Result<bool> login_user_on(db::Connection& conn, const std::string& pin, const std::string& id, int hash_cost) {
    core::Result<std::vector<db::User>> users = db::load_users_by_id(conn, id);
    if (!users) return core::fail("Error listing users: " + users.error());
    const auto match =
        std::find_if(users->begin(), users->end(), [&](const db::User& user) { return pin_matches(user.pin, pin); });
    if (match == users->end()) return false;

    // A PIN an earlier install kept in clear is hashed now, before the write lock is taken.
    std::optional<std::string> clear_pin;
    std::optional<std::string> hashed_pin;
    if (!core::is_password_hash(*match->pin)) {
        clear_pin = *match->pin;
        core::Result<std::string> hash = core::hash_password(pin, hash_cost);
        if (hash) {
            hashed_pin = std::move(*hash);
        } else {
            core::log::warn(kLogTarget, "Failed to hash the profile's PIN: " + hash.error());
        }
    }

    core::Result<db::Transaction> transaction = db::Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Failed to log in user: " + transaction.error());
    if (core::Result<void> written = write_sign_in(conn, id, clear_pin, hashed_pin); !written) {
        core::log::error(kLogTarget, "Failed to log in user: " + written.error());
        return core::fail("Failed to log in user: " + written.error());  // rolled back
    }
    if (core::Result<void> committed = transaction->commit(); !committed) {
        return core::fail("Failed to log in user: " + committed.error());
    }
    return true;
}

core::Result<bool> login_user(const std::string& pin, const std::string& id, db::PooledConnection conn) {
    return login_user_on(*conn, pin, id, core::kPasswordHashIterations);
}

core::Result<std::vector<db::User>> get_logged_in_user(db::PooledConnection conn) {
    core::Result<std::vector<db::User>> users = db::load_logged_in_users(*conn);
    if (!users) return core::fail("error loading foo: " + users.error());
    return users;
}

}  // namespace handlers::components
