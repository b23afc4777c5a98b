// System configuration, grids and the user data file. The two fetches ask the backend with the
// system row's account key alone (Authorization "License <key>", no other header, no body) and
// pass its JSON answer on re-written compactly; a placed "config.json" in the data folder stands
// in for the backend's system configuration. The user's personal details live in
// "user_config.json", pretty-printed.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::api {

inline constexpr std::string_view kSystemConfigFile = "config.json";
inline constexpr std::string_view kUserConfigFile = "user_config.json";

// get_system_config_api: the text of "config.json" when it reads as UTF-8 text (the backend is
// not asked); else GET "/system": its JSON compact, or "" when the answer is not JSON, whatever
// its status. A failed exchange: "Failed to fetch system config: <cause>".
core::Result<std::string> get_system_config_api(platform::AppHandle app);

// get_user_grids: GET "/grids/aggregated" as above, writing "error: <cause>" to standard output
// when the answer is not JSON. A failed exchange: "Failed to fetch user grids: <cause>".
core::Result<std::string> get_user_grids(platform::AppHandle app);

// save_user_data (email, fullname, dob?, country?, phone?): writes {"email", "fullname", "dob",
// "country", "phone", "created_at"} (absent ones null, created_at now in RFC 3339 UTC) to
// "user_config.json", replacing it atomically; the folder is not created. "Success", or
// "Failed to get app data directory", "Failed to save user config: <cause>".
core::Result<std::string> save_user_data(platform::AppHandle app, const std::string& email,
                                         const std::string& fullname, const std::optional<std::string>& dob,
                                         const std::optional<std::string>& country,
                                         const std::optional<std::string>& phone);

// get_user_data: the saved object, or null when there is no file. "Failed to get app data
// directory", "Failed to read user config: <cause>", "Failed to parse user config: <cause>".
core::Result<core::Json> get_user_data(platform::AppHandle app);

}  // namespace handlers::api
