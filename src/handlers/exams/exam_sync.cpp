// The exam store's background sync: the loop, the online check and the two push operations.
#include "handlers/exams/exam_sync.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/json.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/timer_service.h"
#include "core/settings.h"
#include "core/text.h"
#include "db/store.h"
#include "db/tables_exams.h"
#include "handlers/exams/local_exams.h"
#include "net/reason_phrase.h"

namespace handlers::exams {
namespace {

using Kind = SyncOutcome::Kind;

// A failed outcome makes run_queue_pass record the text against the operation and go on with the
// next one.
SyncOutcome failed(std::string error) { return {Kind::failed, std::move(error)}; }

// Only an absent value becomes null; an empty string is sent as an empty string.
core::Json nullable(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

// The exam as the backend takes it.
core::Json exam_body(const db::LocalExam& exam) {
    // Stays JSON null when the exam has no due date, so the key is sent either way.
    core::Json due = nullptr;
    if (exam.due_date) due = whole_seconds_text(*exam.due_date, 'T');
    // Two absent options get values of their own instead of null: late submission counts as
    // allowed and the late penalty as 10. An absent time limit is sent as null.
    return core::Json{
        {"title", exam.title},
        {"description", nullable(exam.description)},
        {"exam_type", exam.exam_type},
        {"instructions", nullable(exam.instructions)},
        {"max_score", exam.max_score},
        {"due_date", due},
        {"allow_late_submission", exam.allow_late_submission.value_or(true)},
        {"late_penalty_percentage", exam.late_penalty_percentage.value_or(10)},
        {"time_limit", exam.time_limit ? core::Json(*exam.time_limit) : core::Json(nullptr)},
        {"license_key", exam.license_key},
    };
}

// The stored attachments as a list of texts; [] when empty or not such a list.
core::Json attachment_ids(const std::optional<std::string>& stored) {
    core::Json ids = core::Json::array();
    if (!stored) return ids;
    auto parsed = core::parse_json(*stored);
    if (!parsed || !parsed->is_array()) return ids;
    for (const core::Json& item : *parsed) {
        // One item of another type discards the whole list: ["a", 5] gives [], not ["a"].
        if (!item.is_string()) return core::Json::array();
        ids.push_back(item);
    }
    return ids;
}

// Posts `body` and, on a 2xx reply with a string data.id, runs `write_back` with it.
template <class WriteBack>
SyncOutcome post_and_write_back(const api::BackendClient& client, api::BackendRequest request, const core::Json& body,
                                WriteBack&& write_back) {
    request.method = net::Method::post;
    request.json = true;
    request.body = body.dump();
    const auto reply = client.send(request);
    // The checks run from the outside in: no reply, a status outside 2xx and an unreadable body
    // all count as failed. Only a readable 2xx reply without a usable id gets as far as being
    // parked.
    if (!reply) return failed("Failed to send to backend: " + reply.error().cause);
    if (!reply->success()) return failed("Backend API error: " + net::status_text(reply->status()));
    auto parsed = core::parse_json(reply->body);
    if (!parsed) return failed("Failed to parse response: " + parsed.error());
    // Points into `parsed`, so that document has to stay alive and unchanged until the id has been
    // copied out below.
    const core::Json* id = nullptr;
    if (parsed->is_object()) {
        const auto data = parsed->find("data");
        if (data != parsed->end() && data->is_object()) {
            const auto found = data->find("id");
            // The id must be a string: {"data":{"id":7}} leaves the pointer null and the operation
            // is parked.
            if (found != data->end() && found->is_string()) id = &*found;
        }
    }
    // The backend has already accepted the post, so sending it again could create the record
    // twice. Parked keeps this case apart from a failure.
    if (id == nullptr) return {Kind::parked, kNoBackendId};
    // The backend id is stored locally before the outcome can count as synced, so the queue entry
    // is not removed while the local record still lacks it.
    if (auto written = write_back(id->get<std::string>()); !written) return failed(written.error());
    return {};
}

// Each timer fires once and sets up the next only after its cycle has returned, so the cycles of
// one chain never overlap, and a slow cycle pushes the next one back. The interval is looked up
// each time a timer is set. The app handle is captured by value because the callback outlives this
// call.
void schedule_cycle(platform::AppHandle app) {
    app.runtime().timers().after(ExamSyncSettings::from_environment().interval, [app] {
        run_sync_cycle(app);
        schedule_cycle(app);
    });
}

}  // namespace

ExamSyncSettings ExamSyncSettings::from_environment() {
    namespace settings = core::settings;
    using std::chrono::milliseconds;
    ExamSyncSettings s;
    s.interval = settings::duration(kSyncIntervalVariable, s.interval);
    // The extra zero is the lower bound, so this delay may be switched off; the other durations
    // keep the helper's default bounds.
    s.first_delay = settings::duration(kSyncFirstDelayVariable, s.first_delay, milliseconds(0));
    s.check_host = settings::address(kCheckHostVariable, s.check_host);
    s.resolve_timeout = settings::duration(kResolveTimeoutVariable, s.resolve_timeout);
    s.request_timeout = settings::duration(kRequestTimeoutVariable, s.request_timeout);
    return s;
}

bool resolve_with_deadline(const std::string& host, std::chrono::milliseconds deadline) {
    // getaddrinfo cannot be cancelled: it runs on a thread of its own, left to finish alone when
    // the deadline passes first.
    auto answer = std::make_shared<std::promise<bool>>();
    // The promise is shared because either side may finish last: after a timeout this function
    // returns while the thread still has to set its value. A future taken from a promise does not
    // block when destroyed, unlike one from std::async.
    std::future<bool> resolved = answer->get_future();
    // The host is copied into the thread, since the caller's string may be gone by the time a late
    // lookup reads it.
    std::thread([host, answer] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // Only looks the name up; nothing connects to port 443. A true answer therefore means that
        // DNS works, not that the backend can be reached.
        const int status = getaddrinfo(host.c_str(), "443", &hints, &found);
        const bool any = status == 0 && found != nullptr;
        if (found != nullptr) freeaddrinfo(found);
        answer->set_value(any);
    }).detach();
    // A lookup slower than the deadline counts as offline, even if it would succeed a moment
    // later.
    if (resolved.wait_for(deadline) != std::future_status::ready) return false;
    return resolved.get();
}

// Replaces the DNS lookup used by online(); an empty resolver brings the lookup back.
void ExamSyncState::set_resolver(Resolver resolver) {
    std::lock_guard lock(mutex_);
    resolver_ = std::move(resolver);
}

bool ExamSyncState::online() const {
    const ExamSyncSettings settings = ExamSyncSettings::from_environment();
    Resolver resolver;
    {
        // Only the copy is made under the lock. Calling the resolver while holding it would block
        // set_resolver for the whole lookup, and deadlock if the resolver itself called
        // set_resolver.
        std::lock_guard lock(mutex_);
        resolver = resolver_;
    }
    // A resolver that was set gets no deadline: resolve_timeout applies only to the built-in
    // lookup.
    if (resolver) return resolver(settings.check_host);
    return resolve_with_deadline(settings.check_host, settings.resolve_timeout);
}

// The online check and the start claim have to meet in the same object, so both go through here
// rather than creating a state of their own.
std::shared_ptr<ExamSyncState> exam_sync_state(platform::AppHandle app) {
    return app.states().get_or_emplace<ExamSyncState>();
}

bool backend_online(platform::AppHandle app) { return exam_sync_state(app)->online(); }

// Address and timeout are fixed when the client is made. run_sync_cycle makes one for each pass,
// and all operations of that pass share it.
api::BackendClient exam_backend_client() {
    const ExamSyncSettings settings = ExamSyncSettings::from_environment();
    net::Timeouts timeouts;
    timeouts.total = settings.request_timeout;
    return api::BackendClient(api::ServiceSettings::from_environment().backend_url, timeouts);
}

// Sends the exam as it was stored in the queue entry, not as the exam table holds it now; the
// returned id is written to the row named by record_id.
SyncOutcome sync_create_exam(db::Connection& conn, const db::SyncOperation& operation, const api::BackendClient& client) {
    auto exam = db::parse_local_exam(operation.operation_data);
    if (!exam) return failed(exam.error());
    api::BackendRequest request;
    request.path = "/api/exams";
    // Capturing by reference works because post_and_write_back runs the callback before it returns
    // and does not keep it.
    return post_and_write_back(client, std::move(request), exam_body(*exam), [&](const std::string& backend_id) {
        return db::mark_exam_synced(conn, operation.record_id, backend_id);
    });
}

// The submission knows only the local exam id, so the exam row is loaded to find the backend's id.
// That id appears once create_exam has been synced, so an exam created earlier in the same pass
// already has it here.
SyncOutcome sync_submit_exam(db::Connection& conn, const db::SyncOperation& operation, const api::BackendClient& client) {
    auto submission = db::parse_local_exam_submission(operation.operation_data);
    if (!submission) return failed(submission.error());
    auto exam = db::load_local_exam(conn, submission->exam_id);
    if (!exam) return failed("Failed to find exam: " + exam.error());
    // The load succeeded but found no row, which is a different case from the database error
    // above.
    if (!*exam) return failed("Failed to find exam: " + std::string(db::kRecordNotFound));
    const std::optional<std::string>& backend_id = (*exam)->backend_id;
    // An empty id counts as not synced; it would otherwise give the path "/student/exams//submit".
    if (!backend_id || backend_id->empty()) return failed("Exam not synced to backend yet");

    api::BackendRequest request;
    request.path = "/student/exams/" + core::percent_encode(*backend_id) + "/submit";
    request.headers.emplace_back("Authorization", "Bearer " + submission->exam_id);
    // The account travels with the answer as with every other call of the backend.
    const core::Json body{{"submission_text", nullable(submission->submission_text)},
                          {"attachment_ids", attachment_ids(submission->attachments)},
                          {"license_key", operation.license_key}};
    return post_and_write_back(client, std::move(request), body, [&](const std::string& id) {
        return db::mark_submission_synced(conn, operation.record_id, id);
    });
}

// Works through the list loaded at the start, so operations queued meanwhile wait for a later
// pass. A push that fails is recorded and the loop goes on; only an error in reading or updating
// the queue itself ends the pass.
core::Result<void> run_queue_pass(db::Connection& conn, const api::BackendClient& client) {
    auto operations = db::load_pending_operations(conn);
    if (!operations) return core::fail(operations.error());
    for (const db::SyncOperation& operation : *operations) {
        // A grade_submission matches none of the branches below: nothing is sent and it keeps this
        // default outcome, the same one a completed post returns.
        SyncOutcome outcome;
        if (operation.operation_type == "create_exam") {
            outcome = sync_create_exam(conn, operation, client);
        } else if (operation.operation_type == "submit_exam") {
            outcome = sync_submit_exam(conn, operation, client);
        } else if (operation.operation_type != "grade_submission") {
            outcome = failed("Unknown operation type: " + operation.operation_type);
        }
        const std::string id = operation.id.value_or("");
        if (outcome.kind == Kind::synced) {
            if (auto removed = db::remove_sync_operation(conn, id); !removed) return core::fail(removed.error());
            core::print_line("✅ Synced operation: " + operation.operation_type);
            continue;
        }
        auto recorded = outcome.kind == Kind::parked ? db::park_sync_operation(conn, operation, outcome.error)
                                                     : db::record_sync_failure(conn, operation, outcome.error);
        // If the failure cannot be written down, the pass stops and the operations behind this one
        // are not tried until a later cycle.
        if (!recorded) return core::fail(recorded.error());
        core::print_line("❌ Failed to sync operation " + operation.operation_type + ": " + outcome.error);
    }
    return {};
}

// Goes from cheap to costly: count the queue, look up the host, then send. An empty queue
// therefore causes no network traffic. Errors are printed and not returned, so the timer chain
// carries on whatever happens here.
void run_sync_cycle(platform::AppHandle app) {
    std::int64_t pending = 0;
    {
        // The block gives this connection back before the online check, which can wait as long as
        // the resolve timeout. The pass below takes a connection of its own.
        auto conn = db::get_connection();
        if (!conn) {
            core::print_line("Background sync error: " + conn.error());
            return;
        }
        pending = db::count_pending_operations(conn->get()).value_or(0);  // a failed count counts as none
    }
    if (pending <= 0) {
        core::print_line("📡 Background sync: No pending operations, skipping sync");
        return;
    }
    if (!backend_online(app)) {
        core::print_line("📡 Background sync: Pending operations found but no internet connection");
        return;
    }
    core::print_line("📡 Background sync: Found pending operations, syncing...");
    const api::BackendClient client = exam_backend_client();
    auto pass = db::with_connection([&](db::Connection& conn) { return run_queue_pass(conn, client); });
    if (!pass) core::print_line("Background sync error: " + pass.error());
}

core::Result<std::string> start_background_sync(platform::AppHandle app) {
    // The timer chain begins only for the call that wins the claim, so repeated calls do not start
    // parallel chains. The answer is the same text in both cases.
    if (exam_sync_state(app)->claim_start()) schedule_cycle(app);
    return std::string(kSyncStarted);
}

}  // namespace handlers::exams
