// The data folder as a parameter value (see data_folder.h).
#include "platform/data_folder.h"

#include <string>

#include "platform/shell.h"

namespace platform {

core::Result<DataFolder> data_folder(const AppHandle& app) {
    core::Result<std::filesystem::path> dir = app.data_dir();
    if (!dir) return core::fail(std::string(kNoDataFolder));
    return DataFolder{std::move(*dir)};
}

}  // namespace platform
