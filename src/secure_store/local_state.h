// The user's local state kept in the store: the id of the local profile that is signed in. (The
// setup state and the profile file the web interface reads are handlers/account/setup_and_profile.h.)
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace secure_store {

// The id of the first local profile marked signed in, or "10" when none is (or its id is NULL).
// Errors: "Failed to get pool state", "Couldn't get db connection", "error loading foo: <cause>".
core::Result<std::string> get_logged_in_user_id(platform::AppHandle app);

}  // namespace secure_store
