#include "handlers/update/housekeeping.h"

#include <array>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/time_format.h"
#include "handlers/update/data_backup.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

void say(const std::string& text) { core::print_line(text); }

constexpr std::array<const char*, 4> kFormerFolders = {"com.duzive.app", "com.duzive.product", "app.duzive.app",
                                                       "duzive.app"};
constexpr std::array<const char*, 3> kMigrated = {"projects", "db", "user"};

bool present_on_disk(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

core::Result<std::string> migrate_old_app_data_body(platform::AppHandle app) {
    say("🔍 Checking for old app data directories to migrate...");
    const core::Result<fs::path> current = app.data_dir();
    if (!current) return core::fail("Failed to get current app data directory");
    say("📂 Current app data directory: " + current->string());
    const fs::path search = current->parent_path();
    if (search.empty() || search == *current) return core::fail("Failed to get app support directory");

    bool migrated = false;
    for (const char* former : kFormerFolders) {
        const fs::path candidate = search / former;
        std::error_code ec;
        if (!present_on_disk(candidate) || fs::equivalent(candidate, *current, ec)) continue;
        say("🔍 Found old app data directory: " + candidate.string());
        std::array<bool, 3> present{};
        for (std::size_t i = 0; i < kMigrated.size(); ++i) present[i] = present_on_disk(candidate / kMigrated[i]);
        if (!present[0] && !present[1] && !present[2]) continue;
        say("📦 Old directory contains user data! Migrating...");
        say(fmt::format("   Projects: {}", present[0]));
        say(fmt::format("   Database: {}", present[1]));
        say(fmt::format("   User data: {}", present[2]));
        for (std::size_t i = 0; i < kMigrated.size(); ++i) {
            if (!present[i]) continue;
            const std::string name = kMigrated[i];
            const fs::path source = candidate / name;
            const fs::path destination = *current / name;
            if (present_on_disk(destination)) {
                say("ℹ️ " + name + " already exists in new location, skipping");
                continue;
            }
            say("📦 Migrating " + name + ": " + source.string() + " -> " + destination.string());
            if (auto copied = copy_dir_recursive(source, destination); !copied) {
                say("⚠️ Failed to migrate " + name + ": " + copied.error());
            } else {
                say("✅ Successfully migrated " + name);
                migrated = true;
            }
        }
        if (migrated) {
            const fs::path renamed = search / (std::string(former) + "_migrated_" +
                                               core::format_time(std::chrono::system_clock::now(), "%Y%m%d", core::Zone::Utc));
            std::error_code moved;
            fs::rename(candidate, renamed, moved);
            if (moved) {
                say("⚠️ Failed to rename old directory: " + moved.message());
            } else {
                say("✅ Renamed old directory to: " + renamed.string());
            }
        }
    }
    return migrated ? "Successfully migrated data from old app version" : "No old app data found to migrate";
}

core::Result<std::string> cleanup_old_updates_body(platform::AppHandle app) {
    say("🧹 Starting cleanup of old update files...");
    const core::Result<fs::path> data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path updates = *data_dir / "updates";
    if (!present_on_disk(updates)) {
        say("ℹ️ Updates directory doesn't exist, nothing to clean");
        return std::string("No updates directory found");
    }
    say("📂 Cleaning updates directory: " + updates.string());
    int deleted = 0;
    std::uint64_t freed = 0;
    std::error_code ec;
    for (fs::directory_iterator entries(updates, ec), end; !ec && entries != end; entries.increment(ec)) {
        std::error_code kind;
        if (entries->is_directory(kind)) continue;
        std::error_code sized;
        const std::uintmax_t size = fs::file_size(entries->path(), sized);
        std::error_code removed;
        fs::remove(entries->path(), removed);
        if (removed) {
            say("⚠️ Failed to delete file " + entries->path().string() + ": " + removed.message());
            continue;
        }
        say("✅ Deleted: \"" + entries->path().filename().string() + "\"");
        ++deleted;
        freed += sized ? 0 : size;
    }
    const fs::path extracted = updates / "extracted";
    if (present_on_disk(extracted)) {
        say("🗑️ Cleaning extracted directory: " + extracted.string());
        std::error_code removed;
        fs::remove_all(extracted, removed);
        if (removed) {
            say("⚠️ Failed to remove extracted directory: " + removed.message());
        } else {
            say("✅ Removed extracted directory");
            (void)core::create_private_directories(extracted);
        }
    }
    const std::string answer = fmt::format("Cleanup complete: {} files deleted, {:.2f} MB freed", deleted,
                                           static_cast<double>(freed) / 1048576.0);
    say("✨ " + answer);
    return answer;
}

core::Result<std::string> migrate_old_app_data(platform::AppHandle app) { return migrate_old_app_data_body(app); }
core::Result<std::string> cleanup_old_updates(platform::AppHandle app) { return cleanup_old_updates_body(app); }

}  // namespace handlers::update
