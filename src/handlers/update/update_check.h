// The version checks the web interface asks before offering an update.
//
// check_update (no arguments; never rejects): {message, is_update_available, is_major_update
// (always false), force_update, minimum_version, notes}. Messages: "Already running the latest
// version"; "Update available: <latest>"; "<force message> (Version <latest> required)" when the
// manifest's force rule requires the release; "Update available but package info not found:
// <latest>" when this platform has no entry with a `url`; failures, all flags false: "Network
// error checking for updates: <cause>", "Failed to fetch update info: HTTP <status>", "Failed to
// parse JSON: <cause>", "Failed to parse version from update JSON".
//
// check_force_update (no arguments): {force_update_required, current_version, minimum_version,
// latest_version, update_url, update_message}; rejects with "Network error: <cause>", "Failed to
// fetch latest.json: HTTP <status>" or "Failed to parse latest.json: <cause>".
//
// get_platform (no arguments): "linux-x86_64".
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"

namespace handlers::update {

core::Json check_update();
core::Result<core::Json> check_force_update();
std::string get_platform();

}  // namespace handlers::update
