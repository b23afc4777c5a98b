// The two housekeeping jobs after an update, run as commands and by start-up (the owner hooks).
//
// migrate_old_app_data (no arguments): copies `projects`, `db` and `user` from the data folders of
// former installs (`com.duzive.app`, `com.duzive.product`, `app.duzive.app`, `duzive.app`, beside
// the current data folder) into the current one, never into a folder that already exists, and
// renames each former folder holding data once the run has migrated any, to "<name>_migrated_<UTC
// %Y%m%d>". Answers "Successfully migrated data from old app version" or "No old app data found to
// migrate"; fails with "Failed to get current app data directory" or "Failed to get app support
// directory".
//
// cleanup_old_updates (no arguments): deletes the plain files of `updates` and empties its
// `extracted` folder (other folders are kept). Answers "No updates directory found" or "Cleanup
// complete: <n> files deleted, <MB with two decimals> MB freed"; fails with "Failed to get app
// data directory".
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::update {

core::Result<std::string> migrate_old_app_data_body(platform::AppHandle app);
core::Result<std::string> cleanup_old_updates_body(platform::AppHandle app);

// The commands: the bodies as they are.
core::Result<std::string> migrate_old_app_data(platform::AppHandle app);
core::Result<std::string> cleanup_old_updates(platform::AppHandle app);

}  // namespace handlers::update
