// Where the application keeps its data and its logs.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace core::paths {

inline constexpr const char* kBundleId = "app.duzive.Product";
inline constexpr const char* kPackageName = "DozezaViv";

// The application data directory: $DOZEZAVIV_DATA_DIR when set, else
// $XDG_DATA_HOME/app.duzive.Product, else ~/.local/share/app.duzive.Product.
// Fails with "Failed to get app data directory" when no home folder is known, and with
// "DOZEZAVIV_DATA_DIR must be an absolute path" for a relative override (the XDG variables are
// ignored when relative, as the XDG base-directory rules say). Creates nothing.
Result<std::filesystem::path> data_dir();

// The application's log folder: $XDG_STATE_HOME/app.duzive.Product, else
// ~/.local/state/app.duzive.Product; nothing when no home folder is known. Creates nothing.
std::optional<std::filesystem::path> log_dir();

// The user's home folder: $HOME when it is an absolute path, else the home folder the password
// database gives for the real user id; nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

// The folder of the start-up log and the crash report: the log folder's "logs".
std::optional<std::filesystem::path> startup_log_dir();

}  // namespace core::paths
