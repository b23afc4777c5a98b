// The spreadsheet sidecar `gridpilot`: an outside program the spreadsheet editor talks to through
// us, one JSON line out and one JSON line back per request (gridpilot_protocol.h). One process
// serves every request until it exits or is stopped; a request finds it started, or starts it.
//
// The program is looked up by its exact name in the install folders only (the folder of our own
// executable; the build tree's sidecar folder in developer builds), never relative to the working
// folder, and started from an argument vector with no arguments, its standard error discarded.
//
// Every wait is bounded: a reply that does not come within the reply time-out ends the request
// with a time-out text, and the sidecar is killed and reaped (the next request starts a new one).
// Requests are serialised by an exchange lock that only requests take; the slot that holds the
// process has a lock of its own that nobody holds for long, so stopping kills a sidecar by its
// process id while a request still waits for it, and returns at once.
//
// One instance lives as a managed state for the whole run.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "core/json.h"
#include "core/result.h"

namespace handlers::gridpilot {

// The program's file name in the install folders.
inline constexpr const char* kProgramName = "gridpilot";

struct GridpilotOptions {
    // Searched in order for a regular, executable file named exactly kProgramName.
    std::vector<std::filesystem::path> folders;
    // How long a request waits for the sidecar to take its line and to answer it.
    std::chrono::milliseconds reply_timeout{60'000};
    // How long stopping waits for a killed sidecar to be reaped.
    std::chrono::milliseconds stop_wait{1'000};
};

// The install folders: the folder of the running executable, then, in developer builds only, the
// build tree's sidecar folder.
std::vector<std::filesystem::path> default_gridpilot_folders();

// The program in `folders`, or "gridpilot binary not found (<where to put it>)".
core::Result<std::filesystem::path> find_gridpilot(const std::vector<std::filesystem::path>& folders);

class GridpilotSidecar {
public:
    explicit GridpilotSidecar(GridpilotOptions options);
    GridpilotSidecar();  // default_gridpilot_folders() and the default time-outs
    // Kills and reaps a sidecar that still runs.
    ~GridpilotSidecar();
    GridpilotSidecar(const GridpilotSidecar&) = delete;
    GridpilotSidecar& operator=(const GridpilotSidecar&) = delete;

    // Makes sure a sidecar runs: keeps one that has not exited, else forgets it and starts a new
    // one. Errors: find_gridpilot's, "failed to start gridpilot: <reason>".
    core::Result<void> ensure_running();

    // One exchange: ensure_running, then (holding the exchange lock) the request's line out and one
    // reply line back. Errors, besides ensure_running's and read_reply_line's:
    //   "gridpilot is busy: an earlier request has not finished within <t>" (the lock's wait),
    //   "gridpilot not running" (stopped between the two steps),
    //   "gridpilot write failed: <reason>", "gridpilot read failed: <reason>",
    //   "gridpilot closed unexpectedly" (end of its output; it is killed, reaped and forgotten),
    //   "gridpilot did not answer within <t>; it was stopped" (killed, reaped and forgotten),
    //   "gridpilot was stopped while it worked on the request" (a stop came during the exchange).
    core::Result<core::Json> request(const core::Json& request);

    // Empties the slot; a sidecar that was in it is killed (its process group) and reaped, waiting
    // at most stop_wait. Never waits for a request in flight, which then ends at once.
    void stop();

    // The process id of the sidecar in the slot, exited or not; nothing when the slot is empty.
    std::optional<pid_t> slot_pid();

private:
    class Process;

    // Forgets `process` when it is still the one in the slot.
    void forget(const std::shared_ptr<Process>& process);

    const GridpilotOptions options_;
    std::mutex slot_mutex_;  // guards slot_; held only for short steps, never during an exchange
    std::shared_ptr<Process> slot_;
    std::timed_mutex exchange_mutex_;  // one request at a time, so replies come in request order
};

// ---- The commands -------------------------------------------------------------------------------

// office_gridpilot: the sidecar's reply to `request`. Errors: GridpilotSidecar::request's, and
// "gridpilot task failed: <what>" when the exchange throws.
core::Result<core::Json> office_gridpilot(std::shared_ptr<GridpilotSidecar> sidecar, const core::Json& request);
// office_gridpilot_available: true when a sidecar runs after the call (it is started if needed).
bool office_gridpilot_available(std::shared_ptr<GridpilotSidecar> sidecar);
// office_gridpilot_stop: stops the sidecar; answers null.
void office_gridpilot_stop(std::shared_ptr<GridpilotSidecar> sidecar);

}  // namespace handlers::gridpilot
