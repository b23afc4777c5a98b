// The store folder is backed up through SQLite rather than as files: a file copy of a store that
// another connection is writing in WAL mode can be torn between the main file and its log.
#include "handlers/update/data_backup.h"

#include <array>
#include <chrono>
#include <fstream>
#include <string>

#include "core/local_time.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/time_format.h"
#include "core/walk_guard.h"
#include "db/store_backup.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

void say(const std::string& text) { core::print_line(text); }

core::Result<void> copy_walk(const fs::path& source, const fs::path& destination, const SpecialFileCopy& special,
                             core::WalkGuard& guard) {
    if (auto made = core::create_private_directories(destination); !made) {
        return core::fail("Failed to create destination directory: " + made.error());
    }
    if (!guard.enter(source)) return {};
    std::error_code ec;
    fs::directory_iterator entries(source, ec);
    if (ec) {
        guard.leave(source);
        return core::fail("Failed to read source directory: " + ec.message());
    }
    core::Result<void> outcome;
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) break;
        const fs::path from = entries->path();
        const fs::path to = destination / from.filename();
        std::error_code kind;
        if (fs::is_directory(fs::status(from, kind))) {
            outcome = copy_walk(from, to, special, guard);
        } else if (auto done = special ? special(from, to) : std::nullopt) {
            outcome = *done ? core::Result<void>{} : core::fail("Failed to copy file " + from.string() + ": " + done->error());
        } else {
            std::error_code copied;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, copied);
            if (copied) outcome = core::fail("Failed to copy file " + from.string() + ": " + copied.message());
        }
        if (!outcome) break;
    }
    guard.leave(source);
    if (outcome && ec) return core::fail("Failed to read directory entry: " + ec.message());
    return outcome;
}

bool ends_with(const std::string& text, std::string_view tail) { return text.ends_with(tail); }

struct BackedUpFolder {
    const char* name;
    const char* description;
};
constexpr std::array<BackedUpFolder, 3> kBackedUp = {{
    {"projects", "User projects"},
    {"db", "Database files"},
    {"user", "User data and resources"},
}};

}  // namespace

core::Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination,
                                      const SpecialFileCopy& special) {
    core::WalkGuard guard;
    return copy_walk(source, destination, special, guard);
}

SpecialFileCopy store_folder_copy() {
    return [](const fs::path& from, const fs::path& to) -> std::optional<core::Result<void>> {
        const std::string name = from.filename().string();
        if (ends_with(name, ".sqlite")) return db::backup_store_file(from, to);
        for (const char* tail : {".sqlite-wal", ".sqlite-shm", ".sqlite-journal"}) {
            if (ends_with(name, tail)) return core::Result<void>{};
        }
        return std::nullopt;
    };
}

core::Result<fs::path> backup_user_data(const fs::path& data_dir) {
    const auto now = std::chrono::system_clock::now();
    const fs::path backups = data_dir / "backups";
    if (auto made = core::create_private_directories(backups); !made) {
        return core::fail("Failed to create backup directory: " + made.error());
    }
    const fs::path run = backups / ("pre_update_backup_" + core::format_time(now, "%Y%m%d_%H%M%S", core::Zone::Utc));
    if (auto made = core::create_private_directories(run); !made) {
        return core::fail("Failed to create backup path: " + made.error());
    }
    int copied = 0;
    for (const BackedUpFolder& folder : kBackedUp) {
        const fs::path source = data_dir / folder.name;
        const fs::path destination = run / folder.name;
        std::error_code ec;
        if (!fs::exists(source, ec)) {
            say(std::string("ℹ️ Skipping ") + folder.description + " (directory doesn't exist)");
            continue;
        }
        say(std::string("📦 Backing up ") + folder.description + ": " + source.string() + " -> " + destination.string());
        const SpecialFileCopy special = std::string_view(folder.name) == "db" ? store_folder_copy() : SpecialFileCopy{};
        if (auto done = copy_dir_recursive(source, destination, special); !done) {
            say(std::string("⚠️ Warning: Failed to backup ") + folder.name + ": " + done.error());
            continue;
        }
        say(std::string("✅ Backed up ") + folder.description);
        ++copied;
    }
    if (copied == 0) return core::fail("No directories were backed up");
    say("✅ Successfully backed up " + std::to_string(copied) + " directories to: " + run.string());
    const auto stamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
    const std::string manifest = "Backup created: " + core::format_rfc3339_utc(core::SysTime(stamp.time_since_epoch()), false) +
                                 "\nApp version: " + std::string(DOZEZAVIV_VERSION) +
                                 "\nDirectories backed up: " + std::to_string(copied) + "\n";
    std::ofstream(run / "backup_manifest.txt", std::ios::binary) << manifest;
    return run;
}

}  // namespace handlers::update
