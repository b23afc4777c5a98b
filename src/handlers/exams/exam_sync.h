// The background sync of the local exam store: a loop on the runtime's timers that wakes every
// interval (counted from the end of the previous cycle), counts the pending operations of
// `sync_queue`, checks that the connectivity-check host resolves, and pushes the pending
// operations oldest first to the exam backend (api::ServiceSettings' backend address, the one the
// notification poll uses). A pushed operation is deleted and the backend's id written into the
// local row; a failed one counts an attempt and keeps its error until it is parked.
//
//   start_background_sync () -> "Background sync started (5-minute intervals)". One loop per
//       application: a second start answers the same text and starts nothing.
//
// Operations: "create_exam" POSTs the exam to /api/exams; "submit_exam" POSTs the answer to
// /student/exams/<exam's backend id>/submit with "Authorization: Bearer <local exam id>" and the
// queue row's account key in the body; "grade_submission" succeeds with no request; any other
// type fails with "Unknown operation type: <type>". A 2xx reply without a string `data.id` parks
// the row at once ("Backend reply has no id"): the backend may have stored it, so it is never
// sent again. Failure texts: "Failed to parse exam data: ", "Failed to parse submission data: ",
// "Failed to find exam: ", "Exam not synced to backend yet", "Failed to send to backend: ",
// "Backend API error: <status> <reason>", "Failed to parse response: ", "Failed to update local
// exam: ", "Failed to update local submission: ". Progress lines go to standard output.
#pragma once

#include <atomic>
#include <memory>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/rows_exams.h"
#include "db/sqlite.h"
#include "handlers/api/backend_client.h"
#include "platform/shell.h"

namespace handlers::exams {

inline constexpr std::string_view kSyncIntervalVariable = "DOZEZAVIV_EXAM_SYNC_INTERVAL_MS";
inline constexpr std::string_view kSyncFirstDelayVariable = "DOZEZAVIV_EXAM_SYNC_FIRST_DELAY_MS";
inline constexpr std::string_view kCheckHostVariable = "DOZEZAVIV_EXAM_CHECK_HOST";
inline constexpr std::string_view kResolveTimeoutVariable = "DOZEZAVIV_EXAM_RESOLVE_TIMEOUT_MS";
inline constexpr std::string_view kRequestTimeoutVariable = "DOZEZAVIV_EXAM_REQUEST_TIMEOUT_MS";

inline constexpr const char* kSyncStarted = "Background sync started (5-minute intervals)";
inline constexpr const char* kNoBackendId = "Backend reply has no id";

struct ExamSyncSettings {
    std::chrono::milliseconds interval{300'000};    // between cycles; the first comes one interval after the start
    std::chrono::milliseconds first_delay{5'000};   // from start-up to the loop's start
    std::string check_host{"duzive.app"};           // resolved (port 443) to decide whether we are online
    std::chrono::milliseconds resolve_timeout{5'000};
    std::chrono::milliseconds request_timeout{30'000};  // the whole exchange of each backend request

    static ExamSyncSettings from_environment();
};

// Whether a host name resolves; the system resolver by default, replaced in tests.
using Resolver = std::function<bool(const std::string& host)>;

// The system resolver (getaddrinfo with port 443) on a thread of its own, given up after `deadline`.
bool resolve_with_deadline(const std::string& host, std::chrono::milliseconds deadline);

// The loop's state, one per application (made on first use).
class ExamSyncState {
public:
    void set_resolver(Resolver resolver);
    bool online() const;  // whether the connectivity-check host resolves now
    // True for the one caller that may start the loop.
    bool claim_start() { return !started_.exchange(true); }

private:
    mutable std::mutex mutex_;
    Resolver resolver_;
    std::atomic<bool> started_{false};
};

std::shared_ptr<ExamSyncState> exam_sync_state(platform::AppHandle app);
bool backend_online(platform::AppHandle app);

// A client of the exam backend: the backend address of the settings, the request time-out.
api::BackendClient exam_backend_client();

// What became of one operation.
struct SyncOutcome {
    enum class Kind { synced, failed, parked } kind = Kind::synced;
    std::string error{};
};
SyncOutcome sync_create_exam(db::Connection& conn, const db::SyncOperation& operation, const api::BackendClient& client);
SyncOutcome sync_submit_exam(db::Connection& conn, const db::SyncOperation& operation, const api::BackendClient& client);

// One pass over the pending operations, oldest first. Errors: "Failed to load sync queue: <e>",
// "Failed to remove synced operation: <e>", "Failed to update sync queue: <e>".
core::Result<void> run_queue_pass(db::Connection& conn, const api::BackendClient& client);
// One cycle: count, online check, pass, with their progress lines.
void run_sync_cycle(platform::AppHandle app);

// start_background_sync, and the start-up's hook.
core::Result<std::string> start_background_sync(platform::AppHandle app);

}  // namespace handlers::exams
