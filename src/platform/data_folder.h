// The application's data folder as a value a command body takes. The binder resolves it from the
// sending application before the body runs (command_binder.h), so a body states that it needs the
// folder instead of looking it up and checking; helpers that hold only the app handle call
// data_folder() and get the same text.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace platform {

class AppHandle;

// The one text every body answers when the data folder cannot be resolved.
inline constexpr std::string_view kNoDataFolder = "Failed to get app data directory";

struct DataFolder {
    std::filesystem::path path;
};

// The application's data folder; fails with kNoDataFolder when it cannot be resolved.
core::Result<DataFolder> data_folder(const AppHandle& app);

}  // namespace platform
