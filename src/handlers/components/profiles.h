// The local profiles: created with their PIN hashed, listed without it, signed in with the PIN,
// and the signed-in one answered. The PIN never appears in an answer or a log line.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_accounts.h"

namespace handlers::components {

// create_user (name, pin, gender, profile, isAdmin): the new profile; it starts signed in when
// isAdmin is "true". Fails with "Error saving new user: <cause>".
core::Result<db::User> create_user(const std::string& name, const std::string& pin, const std::string& gender,
                                   const std::string& profile, const std::string& is_admin, db::PooledConnection conn);
// list_users: every profile. Fails with "Error listing users: <cause>".
core::Result<std::vector<db::User>> list_users(db::PooledConnection conn);
// login_user (pin, id): whether the PIN is right for the profile (db::sign_in_profile). On a match,
// every profile is signed out, this one signed in and a PIN kept in clear or hashed at another cost
// is stored hashed at today's cost, all in one immediate transaction: when a write fails nothing
// changes, the profile signed in before stays signed in, and the call fails with
// "Failed to log in user: <cause>". A wrong PIN or an unknown id answers false and changes nothing.
// Fails with "Error listing users: <cause>" when the profiles cannot be read.
core::Result<bool> login_user(const std::string& pin, const std::string& id, db::PooledConnection conn);
// get_logged_in_user: the profiles marked signed in. Fails with "error loading foo: <cause>".
core::Result<std::vector<db::User>> get_logged_in_user(db::PooledConnection conn);

}  // namespace handlers::components
