// Note scanning: a teacher gives a learner a written task; the learner's phone, on the same
// network, opens a link, photographs the pages and sends them to the notes server, a small
// phone-facing server on the server core (net/server_core.h); the web interface follows every step
// through the event "note-scan" (note_routes.h) and answers with a verdict.
//
// note_scan_open (task: NoteTask {title, prompt, kind?, topic?, learner?}; a missing title or
// prompt, or a key given twice, is refused by the argument reader), async: answers {token, url,
// ip, port}, url = "http://<LAN address>:<port>/n/<token>". Starts the notes server when none
// runs (all interfaces, a port the system picks), drops every session 2,700 s old or older, and
// adds a session in "capturing", round 1. Errors: "This computer is not on a Wi-Fi or local
// network. Connect it to the same Wi-Fi as your phone." (no LAN address; nothing is started),
// "Could not start the notes server: <cause>".
//
// note_scan_result (token, status, correct?, feedback?, score?): status exactly "done" sets the
// session "done" with the verdict {correct (false when absent), feedback (its first 600
// characters, empty when absent), score (clamped to 0..1, 0 when absent)}; any other status sets
// "checking" and clears the verdict. Answers true when the session was found, false otherwise
// (also when no notes server runs). Sends no event.
//
// note_scan_close (token): drops the session; when that empties the table, the notes server stops
// (running requests finish) and the next open starts a new one. Answers nothing.
//
// Settings (environment, read when the server starts, see NoteScanSettings):
// DOZEZAVIV_NOTE_SCAN_HOST (the listening address, 0.0.0.0), and the server core's limits:
// DOZEZAVIV_NOTE_SCAN_HEAD_TIMEOUT_MS (10000), DOZEZAVIV_NOTE_SCAN_MIN_BODY_RATE (1024 bytes per
// second), DOZEZAVIV_NOTE_SCAN_IDLE_TIMEOUT_MS (60000), DOZEZAVIV_NOTE_SCAN_MAX_CONNECTIONS (128)
// and DOZEZAVIV_NOTE_SCAN_MAX_CONNECTIONS_PER_PEER (16). Every request body is limited to
// 6,292,480 bytes (6 MiB plus 1 KiB): a longer one gets the core's own 413 before any route runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "handlers/note_scan/note_sessions.h"
#include "net/server_limits.h"
#include "platform/shell.h"

namespace handlers::note_scan {

inline constexpr std::uint64_t kNoteBodyLimit = 6'292'480;
inline constexpr std::string_view kNoLanText =
    "This computer is not on a Wi-Fi or local network. Connect it to the same Wi-Fi as your phone.";

struct NoteScanSettings {
    std::string host = "0.0.0.0";
    net::ServerLimits limits;  // body_limit is always kNoteBodyLimit

    static NoteScanSettings from_environment();
};

struct NoteTask {
    std::string title;
    std::string prompt;
    std::optional<std::string> kind;
    std::optional<std::string> topic;
    std::optional<std::string> learner;

    static core::Result<NoteTask> from_json(const core::Json& json);
};

// The managed state (made on first use): the running notes server, if any, with its session
// table. Its lock is taken before the table's. Dropping it stops the server.
class NoteScanState {
public:
    NoteScanState();
    ~NoteScanState();
    NoteScanState(const NoteScanState&) = delete;
    NoteScanState& operator=(const NoteScanState&) = delete;

    // The clock new session tables measure ages on (steady_clock by default) and the LAN address
    // lookup (platform::get_local_ip by default); tests replace them before opening.
    void set_clock(NoteClock clock);
    void set_local_ip(std::function<core::Result<std::string>()> lookup);

    // The running server's port, or nothing when none runs.
    std::optional<int> running_port() const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

core::Result<core::Json> note_scan_open(NoteTask task, platform::AppHandle app);
bool note_scan_result(std::string token, std::string status, std::optional<bool> correct,
                      std::optional<std::string> feedback, std::optional<float> score, platform::AppHandle app);
void note_scan_close(std::string token, platform::AppHandle app);

}  // namespace handlers::note_scan
