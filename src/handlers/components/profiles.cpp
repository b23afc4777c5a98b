// Command bodies of local profiles.
#include "handlers/components/profiles.h"

#include "db/tables_accounts.h"

namespace handlers::components {

core::Result<db::User> create_user(const std::string& name, const std::string& pin, const std::string& gender,
                                   const std::string& profile, const std::string& is_admin, db::PooledConnection conn) {
    return db::create_user(*conn, db::NewUser{name, pin, gender, profile, is_admin});
}

core::Result<std::vector<db::User>> list_users(db::PooledConnection conn) { return db::list_users(*conn); }

core::Result<bool> login_user(const std::string& pin, const std::string& id, db::PooledConnection conn) {
    return db::sign_in_profile(*conn, id, pin);
}

core::Result<std::vector<db::User>> get_logged_in_user(db::PooledConnection conn) {
    core::Result<std::vector<db::User>> users = db::load_logged_in_users(*conn);
    if (!users) return core::fail("error loading foo: " + users.error());
    return users;
}

}  // namespace handlers::components
