// The shell's file commands (see temp_files.h).
#include "main/temp_files.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace app {
namespace {

// The page receives the path as a JSON string, so it must be valid UTF-8.
bool is_valid_text(const std::string& text) {
    try {
        (void)core::Json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

core::Result<std::string> get_app_data_dir(platform::AppHandle app) {
    const core::Result<std::filesystem::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to resolve app data dir");
    std::string text = dir->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!is_valid_text(text)) return core::fail("Failed to convert path to string");
    return text;
}

}  // namespace app
