// Installing a downloaded update package, and the `relaunch` command that finds and installs one.
//
// The installed application is the root two levels above its program (`<root>/bin/DozezaViv`),
// recognised only by the install marker `cmake --install` writes into it, so a build tree or a
// distribution's package is never replaced. Every package's minisign signature ("<file>.sig"
// beside it) is checked with the update key before anything is unpacked, installed or run: the
// search of `relaunch` installs whatever "DozezaViv..." file it finds first, and the signature is
// what makes that safe. Without a valid one: "The update failed its signature check".
//
// Roads, by the package's name: ".squashfs" (the disk image) and archives (".tar.gz", ".zip")
// through the staged swap of update_helper.sh (helper_scripts.h); ".deb" through
// package_update_helper.sh; anything else "Unsupported installer file type: <extension>". An
// archive is unpacked into `extracted` beside it; it holds the new root (a folder with the marker
// and bin/DozezaViv, whatever its name, or the extraction folder itself), else the first package
// find_installer_files finds in it takes its own road (already covered by the archive's
// signature). The new root always replaces the running root at the running root's path.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/result.h"
#include "handlers/update/helper_scripts.h"
#include "platform/shell.h"

namespace handlers::update {

// The install marker, relative to the root.
inline constexpr std::string_view kInstallMarker = "lib/dozezaviv/installed-root";

enum class ExitVariant { quiet, short_delay, farewell };

// Starts a plain thread that ends the process with code 0 after the variant's delay (quiet 2 s,
// short 1 s, farewell 1 s), without the shell's orderly quit; prints the variant's lines.
void spawn_exit_thread(ExitVariant variant);

// The application that is being replaced.
struct RunningApp {
    std::filesystem::path executable;
    pid_t pid = 0;
    // DOZEZAVIV_DEVELOPMENT_RUN or DOZEZAVIV_WEB_DEV_SERVER set to "1": the helper starts but
    // no exit thread does, so the app keeps running.
    bool development_run = false;
    HelperWaits waits;
    std::function<void(ExitVariant)> exit = spawn_exit_thread;

    // This process: /proc/self/exe, its id, the two flags, the fixed waits.
    static RunningApp current();
};

// The installed root of `executable`: two levels up, when it holds the install marker.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// Checks "<package>.sig" with the update key (DOZEZAVIV_UPDATE_PUBLIC_KEY). Fails with "The
// update failed its signature check".
core::Result<void> check_package_signature(const std::filesystem::path& package);

// Installs `path` by its road (signature first). Answers the text for the user.
core::Result<std::string> launch_installer(const std::filesystem::path& path, const RunningApp& app);

// One folder `relaunch` searches, with its lines.
struct SearchPlace {
    std::filesystem::path folder;
    bool only_when_present = true;
    std::string looking;  // printed before the search (followed by the folder when it ends in ": ")
    std::string read_error, found, none;
};

// The four places, in order: `updates` of the data folder, its `extracted`, the working folder,
// ~/Downloads.
std::vector<SearchPlace> installer_search_places(const std::optional<std::filesystem::path>& data_dir);

// relaunch with its places and app given. Errors: "File does not exist: <path>", "Could not find
// any suitable installer files. Please download and run the update manually.", the roads' texts.
core::Result<std::string> relaunch_with(std::string file_path, const std::vector<SearchPlace>& places,
                                        const RunningApp& app);

// The command: holds update_lock() for the whole run, so a second call waits.
core::Result<std::string> relaunch(platform::AppHandle app, std::string file_path);

// The shell updater's install: the archive road on a signed-for-us package, swapping `root` at
// once, without waiting for or starting any process. Errors: the archive's texts, "Failed to
// install the update".
core::Result<void> install_archive_now(const std::filesystem::path& archive, const std::filesystem::path& root);

}  // namespace handlers::update
