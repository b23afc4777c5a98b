// The helper scripts that install an update after the application has ended: fixed bash texts that
// take every value as an argument ("$1", ...), never spliced into the text, written into a fresh
// private folder (mkdtemp, 0700) and started detached, so they outlive the application.
//
// update_helper.sh (the staged swap): waits for the process, unpacks the image (`unsquashfs`) or
// copies the new root (`cp -a`) to "<root>.update", moves the root to "<root>.backup", moves the
// copy in and deletes the backup; any failure deletes the copy, moves the backup back when the
// root is gone, starts the app found at the root and ends with status 1. On success it deletes the
// extraction folder it was given and starts the new app (when asked to).
//
// package_update_helper.sh: waits for the process, runs "<elevate> apt-get install -y <package>",
// opens the package with `xdg-open` when that fails, then starts `DozezaViv` from the PATH.
//
// Both delete their own folder at their end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/result.h"

namespace handlers::update {

// How long a helper waits: `probes` probes of the process `probe_interval` apart, then `settle`
// before touching the root, `launch_delay` before starting the new app (bash sleep arguments).
struct HelperWaits {
    int probes = 30;
    std::string probe_interval = "1";
    std::string settle = "2";
    std::string launch_delay = "1";
};

enum class StageKind { image, copy };

struct SwapJob {
    std::string pid;  // the process to wait for; empty: no wait
    StageKind kind = StageKind::copy;
    std::filesystem::path source;  // the image, or the new root's folder
    std::filesystem::path root;    // the installed root to replace
    std::filesystem::path cleanup;  // deleted after a successful swap; empty: nothing
    bool start_app = true;
};

struct PackageJob {
    std::string pid;
    std::filesystem::path package;
    std::string elevate;  // the command that runs apt-get with administrator rights
};

struct HelperLaunch {
    std::filesystem::path script;
    std::vector<std::string> argv;  // "bash", the script, its arguments
};

// Writes the script into a fresh private folder and answers the command line that runs it.
// Errors: the cause of the failing step.
core::Result<HelperLaunch> write_swap_helper(const SwapJob& job, const HelperWaits& waits);
core::Result<HelperLaunch> write_package_helper(const PackageJob& job, const HelperWaits& waits);

// Starts a written helper detached (standard streams to /dev/null); answers its process id.
core::Result<pid_t> start_helper(const HelperLaunch& launch);

}  // namespace handlers::update
