// A fake of the maker's exam backend on 127.0.0.1 (any free port) for the exam tests and for
// trying the exam commands by hand. It keeps exams, submissions, groups, uploads, notifications,
// attempt events and proctoring bundles in memory and answers every endpoint of the exam
// interface in the {"success", "message", "data"} envelope, plus the exam sync's paths
// (POST /api/exams, POST /student/exams/<id>/submit) and the export's
// (GET /exams/<id>/submissions). Requests are recorded; a fault mode changes how every request
// after it is answered:
//   none:        the normal answers
//   failing:     500 with a JSON error envelope
//   not_json:    200 with a body that is not JSON
//   numeric_id:  200 whose data.id is the number 42
//   slow:        the normal answer after the set delay
//   cut_body:    a head announcing more body than is sent, then the connection is closed
// A route can also be made to fail on its own (fail_route), and the records can be seeded whole
// (seed), so a test drives one request into failure while the others answer normally, or answer
// a scripted status and body (script_reply). Paths under /api/orvane/ and the faculty's exam views
// (submissions/filtered, analytics) echo the request back as their data: {method, path, query,
// body}.
// Every reply carries CORS headers for our pages' origin (dozezaviv://localhost), and OPTIONS
// preflights are answered 204.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

class FakeExamBackend {
public:
    enum class Fault { none, failing, not_json, numeric_id, slow, cut_body };

    FakeExamBackend();
    ~FakeExamBackend();
    FakeExamBackend(const FakeExamBackend&) = delete;
    FakeExamBackend& operator=(const FakeExamBackend&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    void set_fault(Fault fault);
    void set_delay(std::chrono::milliseconds delay);  // of the slow mode

    // Every request received, in order (preflights included).
    std::vector<RecordedRequest> requests() const;
    // The requests of one method and path (exact, without the query).
    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    void clear_requests();

    // The stored records, for tests to seed and inspect.
    core::Json exams() const;
    core::Json submissions() const;
    // Adds a submission record as the backend would list it (an "id" is made when missing).
    void add_submission(core::Json submission);
    // Replaces the lists an object names: "exams", "submissions", "groups", "uploads",
    // "notifications", and "profile" (the data of POST /license/user-profile).
    void seed(const core::Json& records);
    core::Json attempt_events() const;
    core::Json proctoring() const;
    // The next `times` requests of that method and path (a regular expression matching the whole path), after `skip` more that answer
    // normally, answer 500 with a JSON failure; a negative `times` fails them all from then on.
    void fail_route(const std::string& method, const std::string& path, int times, int skip = 0);
    // The next `times` requests of that method and path (a regular expression matching the whole
    // path) are answered with this status and JSON text instead; a negative `times`: all of them.
    void script_reply(const std::string& method, const std::string& path, int status, std::string body, int times = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
