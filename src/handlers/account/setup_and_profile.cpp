// The setup state and the profile file (see setup_and_profile.h).
#include "handlers/account/setup_and_profile.h"

#include <mutex>

#include "core/text.h"
#include "core/private_files.h"
#include "core/whole_file.h"

namespace handlers::account {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataDirError = "Failed to get app data directory";

fs::path setup_state_file(const fs::path& data_dir) { return data_dir / "user" / "resources" / "setup_state.txt"; }

}  // namespace

std::string setup_complete_state(const fs::path& data_dir) {
    // Only a regular file is read: a pipe or a device there would hold up the start-up.
    const fs::path file = setup_state_file(data_dir);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::string(kDefaultSetupState);
    core::Result<std::string> text = core::read_whole_file(file);
    if (!text || !core::is_valid_utf8(*text)) return std::string(kDefaultSetupState);
    return std::move(*text);
}

core::Result<std::string> get_setup_complete_state(platform::AppHandle app) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to resolve user data dir");
    return setup_complete_state(*dir);
}

core::Result<fs::path> duzive_profile_path(const fs::path& data_dir) {
    const fs::path folder = data_dir / "duzive";
    if (auto created = core::create_private_directories(folder); !created) {
        return core::fail("Failed to create duzive directory: " + created.error());
    }
    return folder / "duzive_profile.json";
}

core::Result<std::optional<std::string>> get_duzive_profile(platform::AppHandle app) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail(std::string(kDataDirError));
    core::Result<fs::path> path = duzive_profile_path(*dir);
    if (!path) return core::fail(path.error());
    if (!core::path_present(*path)) return std::optional<std::string>();
    core::Result<std::string> text = core::read_whole_file(*path);
    if (!text) return core::fail("Failed to read duzive profile: " + text.error());
    // The answer travels as a JSON string, which must be UTF-8.
    if (!core::is_valid_utf8(*text)) return core::fail("Failed to read duzive profile: stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(*text));
}

core::Result<void> save_duzive_profile(platform::AppHandle app, const std::string& profile_json) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail(std::string(kDataDirError));
    core::Result<fs::path> path = duzive_profile_path(*dir);
    if (!path) return core::fail(path.error());
    std::lock_guard lock(core::lock_for_path(*path));
    if (auto written = core::write_private_file(*path, profile_json); !written) {
        return core::fail("Failed to write duzive profile: " + written.error());
    }
    return {};
}

}  // namespace handlers::account
