// The application data directory command (see app_data_dir.h).
#include "handlers/app_data/app_data_dir.h"

#include "core/text.h"

namespace handlers::app_data {

core::Result<std::string> get_app_data_dir(platform::AppHandle app) {
    const core::Result<std::filesystem::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to resolve app data dir");
    std::string text = dir->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!core::is_valid_utf8(text)) return core::fail("Failed to convert path to string");
    return text;
}

}  // namespace handlers::app_data
