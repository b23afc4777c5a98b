// The fake exam backend: in-memory records behind a table of routes on cpp-httplib.
#include "fakes/exam_backend_fake.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

namespace testkit {
namespace {

// answer() sends this as the allowed origin, so a browser accepts a cross-origin reply only for a
// page loaded from exactly this origin.
constexpr const char* kPageOrigin = "dozezaviv://localhost";

using Json = core::Json;

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Copies the request into a plain struct, since httplib's request object lasts only as long as its
// handler. Header names are lowercased, so tests look them up in lower case.
RecordedRequest record(const httplib::Request& req) {
    RecordedRequest recorded{req.method, req.path, req.target, req.body, {}, {}};
    for (const auto& [name, value] : req.headers) {
        // httplib adds these four entries to the headers itself; the client did not send them.
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
            recorded.headers.emplace(lower(name), value);
        }
    }
    for (const auto& [name, value] : req.params) recorded.query.emplace(name, value);
    // httplib splits a multipart body into these parts, so an upload is checked through parts
    // rather than through body.
    for (const auto& [name, part] : req.files) {
        recorded.parts.push_back(RecordedPart{part.name, part.content, part.filename, part.content_type});
    }
    return recorded;
}

Json envelope(Json data, const std::string& message = "OK") {
    return Json{{"success", true}, {"message", message}, {"data", std::move(data)}};
}

Json failure(const std::string& message) { return Json{{"success", false}, {"message", message}, {"data", nullptr}}; }

// Parses without exceptions and falls back to an empty object for an empty body, malformed JSON or
// a non-object such as [1], so routes can read and set keys without checking first.
Json body_of(const httplib::Request& req) {
    Json body = Json::parse(req.body, nullptr, false);
    return body.is_discarded() || !body.is_object() ? Json::object() : body;
}

}  // namespace

// The mutex guards the recorded requests, the fault settings and the records. answer() holds it
// while a route runs, so the helpers and routes here must not lock it again: std::mutex is not
// recursive, and a route calling a locking method of FakeExamBackend would deadlock.
struct FakeExamBackend::Impl {
    // A route answers with a status and a JSON body (or a text body with its type).
    struct Answer {
        int status = 200;
        Json body;
        std::string text{};
        // Selects the kind of reply: when empty, answer() sends body as JSON; otherwise it sends
        // text with this type and ignores body.
        std::string type{};
    };
    using Route = std::function<Answer(const httplib::Request&, const std::smatch&)>;
    // Both method and path are regular expressions that must match in full, so "(PUT|DELETE)"
    // serves two methods. The path is compiled once, the method at each comparison.
    struct Entry {
        std::string method;
        std::regex path;
        Route route;
    };

    httplib::Server server;
    std::thread thread;
    int port = -1;
    // Searched in order of registration, and the first match answers, so a narrow pattern must be
    // added before a wider one that also covers it. Filled before the server thread starts and
    // only read afterwards.
    std::vector<Entry> routes;

    // Mutable, like the condition variable, so that the const accessors can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> recorded;
    Fault fault = Fault::none;
    std::chrono::milliseconds delay{2000};
    // One counter serves all kinds of record: an exam created first gets "exam-1" and a submission
    // after it "submission-2". seed() does not advance it.
    int next_id = 1;
    Json exams = Json::array();
    Json submissions = Json::array();
    Json groups = Json::array();
    Json uploads = Json::array();
    std::map<std::string, std::pair<std::string, std::string>> upload_bytes;  // id -> (bytes, type)
    Json notifications = Json::array();
    Json attempt_events = Json::array();
    Json proctoring = Json::object();
    Json prefs = Json{{"email", true}, {"os", true}, {"muted", Json::array()}};
    Json profile = Json{{"email", "user@school.test"}, {"user_type", "institution_student"}, {"full_name", "A User"}};
    // times counts the failures left: 0 is spent and a negative number lasts indefinitely. skip is
    // the number of matching requests let through before the first failure.
    struct RouteFailure {
        std::string method;
        std::string path;
        int times = 0;
        int skip = 0;
    };
    std::vector<RouteFailure> route_failures;
    // times works as in RouteFailure. The body is sent exactly as given, so it can also be broken
    // JSON.
    struct ScriptedReply {
        std::string method;
        std::string path;
        int status = 200;
        std::string body;
        int times = 1;
    };
    std::vector<ScriptedReply> scripted_replies;

    // The reply scripted for this request's route, if one is due; counts it down.
    const ScriptedReply* scripted_reply(const httplib::Request& req) {
        // The first matching entry with replies left is used, so several entries for one route
        // play out in the order they were added. The returned pointer leads into this vector and
        // holds only while the caller keeps the mutex.
        for (ScriptedReply& r : scripted_replies) {
            // The path is a pattern matched against the whole request path, without the query
            // string. Spent entries stay in the list and are passed over here.
            if (r.method != req.method || r.times == 0 || !std::regex_match(req.path, std::regex(r.path))) continue;
            // With times 2 the count goes 2, 1, 0 and the third request gets past this entry; with
            // -1 it stays put and the reply repeats.
            if (r.times > 0) --r.times;
            return &r;
        }
        return nullptr;
    }

    // True when a failure set for this request's route is due; counts it down.
    bool route_fails(const httplib::Request& req) {
        for (RouteFailure& f : route_failures) {
            if (f.method != req.method || f.times == 0 || !std::regex_match(req.path, std::regex(f.path))) continue;
            // With skip 2 and times 1, the first two matching requests pass, the third fails and
            // the fourth passes. A skipped request returns at once, so later entries for the same
            // route neither fail it nor count it.
            if (f.skip > 0) {
                --f.skip;
                return false;
            }
            if (f.times > 0) --f.times;
            return true;
        }
        return false;
    }

    std::string new_id(const char* kind) { return std::string(kind) + "-" + std::to_string(next_id++); }

    // Returns a pointer into the list, so changes through it alter the stored record. It is valid
    // only until the list grows or is replaced. An id that is present must be a string, because
    // value() throws on another type.
    Json* find(Json& list, const std::string& id) {
        for (Json& item : list) {
            if (item.value("id", "") == id) return &item;
        }
        return nullptr;
    }

    // Copies the matching records. A record without exam_id reads as "" and so matches no id taken
    // from a path, where the capture needs at least one character.
    Json of_exam(const Json& list, const std::string& exam_id) {
        Json out = Json::array();
        for (const Json& item : list) {
            if (item.value("exam_id", "") == exam_id) out.push_back(item);
        }
        return out;
    }

    // Compiles the path now, so a malformed pattern throws while the backend is being constructed
    // rather than during a request.
    void add(std::string method, const std::string& pattern, Route route) {
        routes.push_back(Entry{std::move(method), std::regex(pattern), std::move(route)});
    }

    static Answer ok(Json data = nullptr) { return Answer{200, envelope(std::move(data))}; }
    static Answer created(Json data) { return Answer{201, envelope(std::move(data), "Created")}; }
    static Answer missing(const std::string& what) { return Answer{404, failure(what + " not found")}; }

    // Puts the whole list on one page whatever its length: 60 records come back as 60 with total
    // 60, although limit says 50.
    Json paged(const Json& list) {
        return Json{{"success", true},
                    {"message", "OK"},
                    {"data", list},
                    {"pagination",
                     {{"page", 1}, {"limit", 50}, {"total", list.size()}, {"total_pages", 1}, {"has_next", false}, {"has_prev", false}}}};
    }

    Answer create_exam(const httplib::Request& req) {
        Json exam = body_of(req);
        // Set after the body is read, so an id sent by the client is replaced. A status it sent is
        // kept, which lets a test create an exam that is already published.
        exam["id"] = new_id("exam");
        if (!exam.contains("status")) exam["status"] = "draft";
        exams.push_back(exam);
        return created(exam);
    }

    // The id, exam_id and status override those in the body; other fields are stored as sent. The
    // exam is not looked up, so a submission for an unknown exam is accepted too.
    Answer submit(const httplib::Request& req, const std::string& exam_id) {
        Json submission = body_of(req);
        submission["id"] = new_id("submission");
        submission["exam_id"] = exam_id;
        submission["status"] = "submitted";
        submissions.push_back(submission);
        return created(submission);
    }

    // Must run before the server listens, because routes is read without being changed from then
    // on. The handlers capture this and run inside answer() with the mutex held, so they use the
    // records directly.
    void install() {
        // Exams.
        add("GET", "/api/exams", [this](auto&, auto&) { return Answer{200, paged(exams)}; });
        add("GET", "/api/student/exams/license", [this](auto&, auto&) { return Answer{200, paged(exams)}; });
        add("POST", "/api/exams", [this](auto& req, auto&) { return create_exam(req); });
        add("GET", "/api/exams/published/new", [this](auto&, auto&) {
            Json out = Json::array();
            for (const Json& e : exams) {
                // A published exam must have an id, since operator[] on a const object requires
                // the key to exist; a missing title becomes "".
                if (e.value("status", "") == "published") out.push_back({{"id", e["id"]}, {"title", e.value("title", "")}, {"published_at", nullptr}});
            }
            return ok(out);
        });
        add("PUT", "/api/exams/([^/]+)", [this](auto& req, auto& m) {
            Json* exam = find(exams, m[1]);
            if (exam == nullptr) return missing("Exam");
            // Merges top-level keys only: {"title": "B"} leaves status as it was, while a nested
            // object is replaced whole. An unreadable body counts as {} and changes nothing.
            exam->update(body_of(req));
            return ok(*exam);
        });
        // Rebuilds the list without the exam. An unknown id also gets 200, unlike PUT and publish,
        // which answer 404.
        add("DELETE", "/api/exams/([^/]+)", [this](auto&, auto& m) {
            const std::string id = m[1];
            Json kept = Json::array();
            for (const Json& e : exams) {
                if (e.value("id", "") != id) kept.push_back(e);
            }
            exams = std::move(kept);
            return ok();
        });
        add("POST", "/api/exams/([^/]+)/publish", [this](auto&, auto& m) {
            Json* exam = find(exams, m[1]);
            if (exam == nullptr) return missing("Exam");
            (*exam)["status"] = "published";
            return ok(*exam);
        });
        add("POST", "/api/exams/([^/]+)/(assign|unassign)-groups", [this](auto& req, auto&) {
            const Json body = body_of(req);
            // Anything but an array counts as 0. The contains() check has to come first because
            // body is const and operator[] needs the key. Only the count is reported; no
            // assignment is stored.
            const std::size_t count = body.contains("group_ids") && body["group_ids"].is_array() ? body["group_ids"].size() : 0;
            return ok(Json{{"assigned_groups", count},
                           {"notifications", {{"students_emailed", 0}, {"guardians_emailed", 0}, {"students_without_email", 0}, {"failed", 0}}}});
        });
        // Captured by value in the two routes below, since they run long after install() has
        // returned and this local is gone.
        const Json attempt{{"started", true}, {"time_limit_minutes", nullptr}, {"started_at", "2026-01-01T00:00:00Z"},
                           {"expires_at", nullptr}, {"remaining_seconds", nullptr}};
        add("POST", "/api/exams/([^/]+)/start", [attempt](auto&, auto&) { return ok(attempt); });
        add("GET", "/api/exams/([^/]+)/attempt", [attempt](auto&, auto&) { return ok(attempt); });
        add("POST", "/api/exams/([^/]+)/attempt/events", [this](auto& req, auto& m) {
            // The explicit std::string stores the captured text itself; the match object only
            // refers into the request path.
            attempt_events.push_back(Json{{"exam_id", std::string(m[1])}, {"body", body_of(req)}});
            return ok();
        });
        add("GET", "/api/exams/([^/]+)/submissions/(history|license)", [this](auto&, auto& m) { return ok(of_exam(submissions, m[1])); });
        add("GET", "/api/student/exams/([^/]+)/submissions/history", [this](auto&, auto& m) { return ok(of_exam(submissions, m[1])); });
        add("GET", "/api/exams/([^/]+)/export-csv", [](auto&, auto&) {
            // The non-empty type makes answer() send the text, so the null body is not used.
            return Answer{200, nullptr, "Student Name,Score\n", "text/csv"};
        });
        // Submissions.
        add("GET", "/api/submissions/(pending|recent|my-updates)", [this](auto&, auto&) { return ok(submissions); });
        add("GET", "/api/student/submissions", [this](auto&, auto&) { return ok(submissions); });
        add("GET", "/api/faculty/exams/([^/]+)/groups/submissions", [](auto&, auto&) { return ok(Json{{"groups", Json::array()}}); });
        // Here the exam id comes from the body and is "" when absent; the store's submit route
        // further down takes it from the path.
        add("POST", "/api/submit-exam", [this](auto& req, auto&) { return submit(req, body_of(req).value("exam_id", "")); });
        add("POST", "/api/grade-submission", [this](auto& req, auto&) {
            // A score of -1 sets the status to "resubmission_required" and a score of 7 sets
            // "graded". A missing score is compared as 0, hence "graded", but is stored as null.
            const Json body = body_of(req);
            Json* submission = find(submissions, body.value("submission_id", ""));
            if (submission == nullptr) return missing("Submission");
            (*submission)["score"] = body.value("score", Json(nullptr));
            (*submission)["feedback"] = body.value("feedback", Json(nullptr));
            (*submission)["status"] = body.value("score", 0) == -1 ? "resubmission_required" : "graded";
            return ok();
        });
        add("POST", "/api/void-submission", [this](auto& req, auto&) {
            Json* submission = find(submissions, body_of(req).value("submission_id", ""));
            if (submission == nullptr) return missing("Submission");
            (*submission)["status"] = "voided";
            return ok();
        });
        add("POST", "/api/submissions/([^/]+)/proctoring", [this](auto& req, auto& m) {
            // Keyed by submission id, so a second report for the same submission replaces the
            // first. The submission need not exist.
            proctoring[std::string(m[1])] = body_of(req).value("proctoring", Json(nullptr));
            return ok();
        });
        // Files, groups and the rest.
        add("POST", "/api/upload", [this](auto& req, auto&) {
            // Looks for a multipart part whose field name is "file", whatever its file name is.
            if (!req.has_file("file")) return Answer{400, failure("No file")};
            const auto& file = req.get_file_value("file");
            const std::string id = new_id("file");
            Json upload{{"id", id},
                        {"file_url", "/api/files/download/" + id},
                        {"original_filename", file.filename},
                        {"filename", file.filename},
                        {"file_size", file.content.size()},
                        {"mime_type", file.content_type}};
            uploads.push_back(upload);
            // The bytes are kept apart from the JSON record, under the same id that file_url
            // carries, so the download route can return them unchanged.
            upload_bytes[id] = {file.content, file.content_type};
            return created(upload);
        });
        // httplib passes HEAD requests to its GET handlers but leaves the method as HEAD, so the
        // pattern has to name both.
        add("(GET|HEAD)", "/api/files/download/([^/]+)", [this](auto&, auto& m) {
            // The record decides whether a file exists: once seed() replaces uploads, a file
            // missing from the new list gives 404 even if its bytes are still held.
            if (find(uploads, m[1]) == nullptr) return missing("File");
            // An uploaded file comes back as sent; a seeded record without bytes as a stand-in.
            const auto kept = upload_bytes.find(std::string(m[1]));
            if (kept == upload_bytes.end()) return Answer{200, nullptr, "file bytes", "application/octet-stream"};
            // An empty type would make answer() send the null JSON body instead of the bytes, so a
            // part sent without a content type gets a default one.
            return Answer{200, nullptr, kept->second.first, kept->second.second.empty() ? "application/octet-stream" : kept->second.second};
        });
        add("GET", "/api/files/info/([^/]+)", [this](auto&, auto& m) {
            Json* upload = find(uploads, m[1]);
            return upload == nullptr ? missing("File") : ok(*upload);
        });
        // The optional suffix gives a student's view the same unfiltered list.
        add("GET", "/api/groups(/student/[^/]+)?", [this](auto&, auto&) { return ok(groups); });
        add("POST", "/api/groups", [this](auto& req, auto&) {
            Json group = body_of(req);
            group["id"] = new_id("group");
            group["students"] = Json::array();
            groups.push_back(group);
            return created(group);
        });
        // This route and the next accept the change but leave the stored groups as they are, so a
        // later GET shows them unchanged.
        add("(PUT|DELETE)", "/api/groups/([^/]+)", [](auto&, auto&) { return ok(); });
        add("(POST|DELETE)", "/api/groups/([^/]+)/students(/[^/]+)?", [](auto&, auto&) { return ok(); });
        add("GET", "/api/contacts/public/students", [](auto&, auto&) { return ok(Json::array()); });
        add("POST", "/license/user-profile", [this](auto&, auto&) { return ok(profile); });
        add("GET", "/health", [](auto&, auto&) { return ok(Json{{"status", "ok"}}); });
        add("PUT", "/license/update-profile/([^/]+)", [](auto&, auto&) { return ok(); });
        // Notifications.
        add("GET", "/api/notifications", [this](auto&, auto&) {
            std::size_t unread = 0;
            // A notification counts as unread when read_at is null or absent. The read routes
            // below do not set it, so the count changes only when a test seeds new notifications.
            for (const Json& n : notifications) unread += n.value("read_at", Json(nullptr)).is_null() ? 1 : 0;
            return ok(Json{{"items", notifications}, {"unread_count", unread}, {"server_time", "2026-01-01T00:00:00Z"}});
        });
        add("POST", "/api/notifications/(read|read-all|read-ref)", [](auto&, auto&) { return ok(); });
        add("GET", "/api/notifications/([^/]+)/target", [](auto&, auto&) { return ok(Json{{"exists", true}, {"reason", nullptr}}); });
        add("GET", "/api/notifications/prefs", [this](auto&, auto&) { return ok(prefs); });
        add("PUT", "/api/notifications/prefs", [this](auto& req, auto&) {
            // Merges into the current settings: {"os": false} leaves email and muted alone.
            prefs.update(body_of(req));
            return ok(prefs);
        });
        // The local exam store's sync and export.
        add("POST", "/student/exams/([^/]+)/submit", [this](auto& req, auto& m) { return submit(req, m[1]); });
        add("GET", "/exams/([^/]+)/submissions", [this](auto&, auto& m) { return ok(of_exam(submissions, m[1])); });
        // Class progress and the faculty's exam views: the request echoed back as the data.
        const auto echo = [](const httplib::Request& req, const std::smatch&) {
            Json query = Json::object();
            // Assignment keeps the last value of a repeated parameter: a=1&a=2 is echoed as {"a":
            // "2"}.
            for (const auto& [name, value] : req.params) query[name] = value;
            // Parsed directly rather than with body_of(), so arrays and scalars are echoed too,
            // and an empty or malformed body shows up as null.
            Json body = Json::parse(req.body, nullptr, false);
            return ok(Json{{"method", req.method}, {"path", req.path}, {"query", query},
                           {"body", body.is_discarded() ? Json(nullptr) : body}});
        };
        add("GET|POST|PUT|PATCH|DELETE", "/api/orvane/.*", echo);
        add("GET", "/api/faculty/exams/([^/]+)/(submissions/filtered|analytics)", echo);
    }

    // Checks run in a fixed order: record, preflight, backend-wide fault, route failure, scripted
    // reply, then the routes. The earlier ones return at once, so a request failed by a fault uses
    // up no route failure or scripted reply.
    void answer(const httplib::Request& req, httplib::Response& res) {
        // A unique_lock rather than a lock_guard, because the slow fault has to release it while
        // waiting.
        std::unique_lock lock(mutex);
        // Recorded before anything can fail it, so tests also see preflights and requests that end
        // in an error.
        recorded.push_back(record(req));
        changed.notify_all();
        // Set before the first return so that error replies carry them too; otherwise a browser
        // would hide the status and body from the page.
        res.set_header("Access-Control-Allow-Origin", kPageOrigin);
        res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        res.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
        res.set_header("Connection", "close");
        // A preflight is answered ahead of the faults, so that a fault reaches the request that
        // follows it.
        if (req.method == "OPTIONS") {
            res.status = 204;
            return;
        }
        switch (fault) {
            case Fault::failing:
                res.status = 500;
                res.set_content(failure("Internal error").dump(), "application/json");
                return;
            case Fault::not_json:
                res.status = 200;
                res.set_content("<html>not json</html>", "text/html");
                return;
            // Well-formed JSON whose id is a number, where the ids made here are strings, to
            // exercise a client's type checks.
            case Fault::numeric_id:
                res.status = 200;
                res.set_content(envelope(Json{{"id", 42}}).dump(), "application/json");
                return;
            case Fault::cut_body:
                res.status = 200;
                // Announces 1000 bytes but delivers 14, so the client sees the connection end in
                // the middle of the body.
                res.set_content_provider(
                    1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                        sink.write("{\"success\": tr", 14);
                        return false;  // closes the connection short of the announced length
                    });
                return;
            case Fault::slow: {
                // Copied while the lock is held, as set_delay() may change it during the sleep.
                // Sleeping unlocked lets other requests and the test's own calls proceed; the lock
                // is taken again before the shared state below is used.
                const auto wait = delay;
                lock.unlock();
                std::this_thread::sleep_for(wait);
                lock.lock();
                break;
            }
            case Fault::none: break;
        }
        // Comes before the scripted reply, so a failed request does not use one up, while a
        // skipped one can still receive it.
        if (route_fails(req)) {
            res.status = 500;
            res.set_content(failure("Internal error").dump(), "application/json");
            return;
        }
        if (const ScriptedReply* r = scripted_reply(req)) {
            res.status = r->status;
            res.set_content(r->body, "application/json");
            return;
        }
        for (const Entry& entry : routes) {
            std::smatch match;
            const std::string path = req.path;
            // Both must match in full, so "/api/exams" does not catch "/api/exams/published/new".
            if (!std::regex_match(req.method, std::regex(entry.method)) || !std::regex_match(path, match, entry.path)) continue;
            // std::smatch refers into `path`, which lives until the route returns.
            Answer a = entry.route(req, match);
            res.status = a.status;
            if (!a.type.empty()) {
                res.set_content(a.text, a.type);
            } else {
                res.set_content(a.body.dump(), "application/json");
            }
            return;
        }
        res.status = 404;
        res.set_content(failure("Not found").dump(), "application/json");
    }
};

FakeExamBackend::FakeExamBackend() : impl_(std::make_unique<Impl>()) {
    impl_->install();
    // Captures this, so the object must stay at the same address while the server runs.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->answer(req, res); };
    // One catch-all handler per method hands the request to answer(), which does the real routing.
    for (auto route : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Patch,
                       &httplib::Server::Delete, &httplib::Server::Options}) {
        (impl_->server.*route)(".*", handler);
    }
    // The system picks a free port, so several backends can run side by side. Binding before the
    // thread starts makes the port known here and lets a failure throw from the constructor.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port < 0) throw std::runtime_error("the fake exam backend could not bind 127.0.0.1");
    // listen_after_bind() blocks until stop(), hence the thread. The constructor then waits for
    // the server to run, because stop() has no effect before that and the destructor's join would
    // hang.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeExamBackend::~FakeExamBackend() {
    // Must come before the join, as it is what makes the thread's listen call return.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Needs no lock: the port is written only in the constructor.
int FakeExamBackend::port() const { return impl_->port; }
std::string FakeExamBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Stays in force until set again. A request already past the fault check is not affected.
void FakeExamBackend::set_fault(Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
}

void FakeExamBackend::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delay = delay;
}

std::vector<RecordedRequest> FakeExamBackend::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> FakeExamBackend::requests_to(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests() takes the lock and returns a copy, so this method must not lock as well, and
    // elements can be moved out of the copy. Method and path are compared literally here, not as
    // patterns.
    for (RecordedRequest& r : requests()) {
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
}

// Counts what has been recorded since the last clear_requests(), preflights included. Requests
// that arrived before the call count as well; the result is false if the timeout passes first.
bool FakeExamBackend::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

void FakeExamBackend::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

core::Json FakeExamBackend::exams() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->exams;
}

core::Json FakeExamBackend::submissions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->submissions;
}

void FakeExamBackend::add_submission(core::Json submission) {
    std::lock_guard lock(impl_->mutex);
    // Unlike a submission sent over HTTP, this keeps an id it already has and gets no status or
    // exam_id filled in.
    if (!submission.contains("id")) submission["id"] = impl_->new_id("submission");
    impl_->submissions.push_back(std::move(submission));
}

// Replaces each named list whole and leaves the others alone; unknown names are ignored. Bytes of
// earlier uploads are kept.
void FakeExamBackend::seed(const core::Json& records) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [name, list] : records.items()) {
        if (name == "exams") impl_->exams = list;
        if (name == "submissions") impl_->submissions = list;
        if (name == "groups") impl_->groups = list;
        if (name == "uploads") impl_->uploads = list;
        if (name == "notifications") impl_->notifications = list;
        if (name == "profile") impl_->profile = list;
    }
}

core::Json FakeExamBackend::attempt_events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attempt_events;
}

core::Json FakeExamBackend::proctoring() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->proctoring;
}

// The path is a regular expression for the whole path. Entries add up rather than replace one
// another, and the earliest with failures left is consulted first.
void FakeExamBackend::fail_route(const std::string& method, const std::string& path, int times, int skip) {
    std::lock_guard lock(impl_->mutex);
    impl_->route_failures.push_back({method, path, times, skip});
}

void FakeExamBackend::script_reply(const std::string& method, const std::string& path, int status, std::string body,
                                   int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripted_replies.push_back({method, path, status, std::move(body), times});
}

}  // namespace testkit
