/*
 * Builds folder paths from environment variables, with the password database as a second source
 * for the home folder only. A variable set to nothing counts as unset throughout. The data and log
 * folders share one XDG lookup, and the start-up log folder hangs off the log folder, so both logs
 * move together.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace core::paths {
namespace {

// A variable that is set and not empty.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// $XDG_<kind>_HOME, else ~/<fallback>, joined with the bundle identifier.
std::optional<std::filesystem::path> xdg_app_dir(const char* xdg_var, std::string_view fallback) {
    // A relative XDG value falls through to HOME: XDG_STATE_HOME=state with HOME=/home/u gives
    // /home/u/.local/state/app.duzive.Product.
    if (auto base = env_path(xdg_var); base && base->is_absolute()) return *base / kBundleId;
    if (auto home = env_path("HOME")) return *home / fallback / kBundleId;
    return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> data_dir() {
    if (auto overridden = env_path("DOZEZAVIV_DATA_DIR")) {
        // A relative folder would move with the working folder from one start to the next.
        if (!overridden->is_absolute()) return fail("DOZEZAVIV_DATA_DIR must be an absolute path");
        return *overridden;
    }
    if (auto dir = xdg_app_dir("XDG_DATA_HOME", ".local/share")) return *dir;
    return fail("Failed to get app data directory");
}

std::optional<std::filesystem::path> log_dir() {
    return xdg_app_dir("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> startup_log_dir() {
    auto dir = log_dir();
    if (!dir) return std::nullopt;
    return *dir / "logs";
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = env_path("HOME"); home && home->is_absolute()) return *home;
    // sysconf answers -1 when the system states no limit, hence the fixed size.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry gives result 0 and a null `found`, so both are tested. The
    // strings in `entry` point into `buffer`, so the folder must be copied into a path before this
    // function returns.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || !std::filesystem::path(found->pw_dir).is_absolute()) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace core::paths
