// Note-scan sessions, the notes server's lifetime and the teacher's commands (see note_scan.h).
#include "handlers/note_scan/note_scan.h"

#include <algorithm>
#include <mutex>

#include "core/json_record.h"
#include "core/settings.h"
#include "core/text.h"
#include "handlers/note_scan/note_routes.h"
#include "net/server_core.h"
#include "platform/lan_address.h"

namespace handlers::note_scan {

namespace {

// Three commands run a phone-facing server and its table of sessions. Opening one starts the
// server if none runs, clears out aged sessions and adds a new one; a result writes the verdict
// into a session; closing removes a session and stops the server once the table is empty. The
// server's request handler and the commands share one table, so both work under its mutex. The
// commands first take the state's own mutex, which guards whether a server exists at all, and
// stopping a server happens after that mutex is released.
constexpr std::size_t kHandlerThreads = 4;
constexpr std::size_t kMaxConnectionsCeiling = 1000;
constexpr std::size_t kFeedbackCharacters = 600;

}  // namespace

// from_json fills a NoteTask through this table, so a member left out here would not be read from
// the arguments.
constexpr auto json_fields(core::RecordTag<NoteTask>) {
    return core::json_table("NoteTask", core::json_field("title", &NoteTask::title),
                            core::json_field("prompt", &NoteTask::prompt), core::json_field("kind", &NoteTask::kind),
                            core::json_field("topic", &NoteTask::topic),
                            core::json_field("learner", &NoteTask::learner));
}

core::Result<NoteTask> NoteTask::from_json(const core::Json& json) { return core::read_record<NoteTask>(json); }

NoteScanSettings NoteScanSettings::from_environment() {
    namespace settings = core::settings;
    using std::chrono::milliseconds;
    NoteScanSettings out;
    // Each default already in `out` is passed as the fallback for its own setting.
    out.host = settings::text("DOZEZAVIV_NOTE_SCAN_HOST", out.host);
    net::ServerLimits& limits = out.limits;
    limits.head_timeout =
        settings::duration("DOZEZAVIV_NOTE_SCAN_HEAD_TIMEOUT_MS", limits.head_timeout, milliseconds(1), milliseconds(600'000));
    limits.min_body_rate = settings::whole_number("DOZEZAVIV_NOTE_SCAN_MIN_BODY_RATE", limits.min_body_rate, 1);
    limits.idle_timeout =
        settings::duration("DOZEZAVIV_NOTE_SCAN_IDLE_TIMEOUT_MS", limits.idle_timeout, milliseconds(1), milliseconds(3'600'000));
    limits.max_connections =
        settings::whole_number("DOZEZAVIV_NOTE_SCAN_MAX_CONNECTIONS", limits.max_connections, 1, kMaxConnectionsCeiling);
    limits.max_connections_per_peer = settings::whole_number("DOZEZAVIV_NOTE_SCAN_MAX_CONNECTIONS_PER_PEER",
                                                             limits.max_connections_per_peer, 1, kMaxConnectionsCeiling);
    // Fixed here rather than read from the environment. It is 1,024 bytes above kMaxPhotoBytes, so
    // a photo one byte over the page limit still reaches the route and gets its own message.
    limits.body_limit = kNoteBodyLimit;
    return out;
}

struct NoteScanState::Impl {
    struct Running {
        std::unique_ptr<net::Server> server;
        std::shared_ptr<NoteSessionTable> sessions;
        int port = 0;
    };

    // Held by open, result and close for their whole run (an open across the server's start, so
    // two opens never start two servers); always taken before the session table's lock.
    mutable std::mutex mutex;
    // Empty means no server runs. Server, table and port are set and dropped together, so code
    // that sees a value here can use all three.
    std::optional<Running> running;
    NoteClock clock = [] { return std::chrono::steady_clock::now(); };
    std::function<core::Result<std::string>()> local_ip = [] { return platform::get_local_ip(); };

    // Starts the notes server. The caller holds `mutex`.
    core::Result<void> start(platform::AppHandle app) {
        // The table takes a copy of the clock, so a later set_clock affects the next server's
        // table and not this one.
        auto sessions = std::make_shared<NoteSessionTable>(clock);
        // The router shares ownership of the table, so a request still finishing after `running`
        // is reset keeps a valid table. `app` is captured by value because events are sent long
        // after the opening command has returned.
        NoteRouter router{sessions, [app](const core::Json& payload) { app.shell().emit("note-scan", payload); }};
        const NoteScanSettings settings = NoteScanSettings::from_environment();
        net::ServerSettings server_settings;
        server_settings.host = settings.host;
        server_settings.port = 0;
        server_settings.limits = settings.limits;
        server_settings.keep_alive = true;
        server_settings.handler_threads = kHandlerThreads;
        server_settings.name = "notes-server";
        net::HttpHandlers handlers;
        handlers.handle = [router = std::move(router)](net::ServerRequest& request) {
            return serve_note_request(router, request);
        };
        auto server = net::Server::start_http(server_settings, std::move(handlers));
        if (!server) return core::fail("Could not start the notes server: " + server.error());
        // Port 0 was requested, so the real port is known only now; it is read before the server
        // is moved away on the next line.
        const int port = (*server)->port();
        running = Running{std::move(*server), std::move(sessions), port};
        return {};
    }

    // Takes the running server out when its table is empty; the caller stops it after letting go
    // of `mutex`. The caller holds `mutex`.
    std::unique_ptr<net::Server> take_if_idle() {
        if (!running) return nullptr;
        {
            // This guard has to end before running.reset() below, which lets go of the table that
            // owns the mutex.
            const std::lock_guard lock(running->sessions->mutex);
            if (!running->sessions->sessions.empty()) return nullptr;
        }
        std::unique_ptr<net::Server> server = std::move(running->server);
        running.reset();
        return server;
    }
};

NoteScanState::NoteScanState() : impl(std::make_unique<Impl>()) {}

NoteScanState::~NoteScanState() {
    // Declared outside the locked block so that the server outlives the lock and stop() runs
    // without holding the mutex.
    std::unique_ptr<net::Server> server;
    {
        const std::lock_guard lock(impl->mutex);
        if (impl->running) server = std::move(impl->running->server);
        impl->running.reset();
    }
    if (server) server->stop();
}

void NoteScanState::set_clock(NoteClock clock) {
    const std::lock_guard lock(impl->mutex);
    impl->clock = std::move(clock);
}

void NoteScanState::set_local_ip(std::function<core::Result<std::string>()> lookup) {
    const std::lock_guard lock(impl->mutex);
    impl->local_ip = std::move(lookup);
}

std::optional<int> NoteScanState::running_port() const {
    const std::lock_guard lock(impl->mutex);
    if (!impl->running) return std::nullopt;
    return impl->running->port;
}

core::Result<core::Json> note_scan_open(NoteTask task, platform::AppHandle app) {
    NoteScanState::Impl& impl = *app.states().get_or_emplace<NoteScanState>()->impl;
    std::function<core::Result<std::string>()> lookup;
    {
        const std::lock_guard lock(impl.mutex);
        // The lookup is copied out and called without the mutex, so a slow one does not hold up
        // the other commands.
        lookup = impl.local_ip;
    }
    const core::Result<std::string> ip = lookup();
    if (!ip) return core::fail(std::string(kNoLanText));

    // Another open may have started a server while the lookup ran, so `running` is examined only
    // under this lock, which is then kept to the end so that a close cannot remove the server
    // before the session is added.
    const std::lock_guard lock(impl.mutex);
    if (!impl.running) {
        if (auto started = impl.start(app); !started) return core::fail(started.error());
    }
    if (!impl.running) return core::fail("The notes server did not start.");

    // Absent optional fields become empty strings; an empty kind is then stored as "write".
    StoredTask stored = stored_task(task.title, task.prompt, task.kind.value_or(""), task.topic.value_or(""),
                                    task.learner.value_or(""));
    const std::string token = new_session_token();
    NoteSessionTable& table = *impl.running->sessions;
    {
        const std::lock_guard table_lock(table.mutex);
        // Aged sessions go before the new one is added. The new session's `created` comes from the
        // same table clock that expired() reads, so the ages are comparable.
        std::erase_if(table.sessions, [&](const auto& entry) { return table.expired(entry.second); });
        NoteSession session;
        session.task = std::move(stored);
        session.created = table.clock();
        table.sessions.insert_or_assign(token, std::move(session));
    }
    const int port = impl.running->port;
    core::Json answer = core::Json::object();
    answer["token"] = token;
    // The link uses the looked-up LAN address, not the listening host, since a wildcard host is
    // nothing a phone could connect to.
    answer["url"] = "http://" + *ip + ":" + std::to_string(port) + "/n/" + token;
    answer["ip"] = *ip;
    answer["port"] = port;
    return answer;
}

bool note_scan_result(std::string token, std::string status, std::optional<bool> correct,
                      std::optional<std::string> feedback, std::optional<float> score, platform::AppHandle app) {
    NoteScanState::Impl& impl = *app.states().get_or_emplace<NoteScanState>()->impl;
    const std::lock_guard lock(impl.mutex);
    if (!impl.running) return false;
    NoteSessionTable& table = *impl.running->sessions;
    // Held until the return, because `found` points into the map and a route could otherwise erase
    // the session while it is being changed.
    const std::lock_guard table_lock(table.mutex);
    NoteSession* found = table.find(token);
    if (found == nullptr) return false;
    NoteSession& session = *found;
    if (status == "done") {
        session.status = "done";
        // Absent values give false, empty feedback and 0. A score of 1.4 is stored as 1.0 and -0.2
        // as 0.0.
        session.verdict = NoteVerdict{correct.value_or(false),
                                      std::string(core::first_characters(feedback.value_or(""), kFeedbackCharacters)),
                                      std::clamp(score.value_or(0.0F), 0.0F, 1.0F)};
    } else {
        session.status = "checking";
        session.verdict.reset();
    }
    return true;
}

void note_scan_close(std::string token, platform::AppHandle app) {
    NoteScanState::Impl& impl = *app.states().get_or_emplace<NoteScanState>()->impl;
    std::unique_ptr<net::Server> stopping;
    {
        const std::lock_guard lock(impl.mutex);
        if (!impl.running) return;
        {
            const std::lock_guard table_lock(impl.running->sessions->mutex);
            // An unknown token erases nothing, yet the idle check below still runs, so a table
            // already emptied by age also lets the server stop. This block must close first:
            // take_if_idle locks the same mutex, which is not recursive.
            impl.running->sessions->sessions.erase(token);
        }
        stopping = impl.take_if_idle();
    }
    // Requests in progress finish; the port is released before the command answers.
    if (stopping) stopping->stop();
}

}  // namespace handlers::note_scan
