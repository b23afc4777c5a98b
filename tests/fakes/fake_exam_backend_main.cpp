// dz_fake_exam_backend: the fake exam backend on 127.0.0.1 until SIGINT, SIGTERM or SIGHUP, for
// trying the exam commands by hand:
//
//   dz_fake_exam_backend [--fault none|failing|not_json|numeric_id|slow|cut_body] [--delay-ms N]
//                        [--control]
//
// prints the setting that points the app's backend at it:
//   DOZEZAVIV_BACKEND_URL=http://127.0.0.1:<port>
// and, when it stops, every request it received (method and target) on standard error.
//
// --control reads one JSON object a line on standard input instead of waiting for a signal, and
// stops when the input ends; each line is answered with one JSON line on standard output:
//   {"seed": {"exams": [...], "submissions": [...], "notifications": [...], "profile": {...}}}
//   {"fail": {"method": "GET", "path": "<regex>", "times": 1, "skip": 0}}
//   {"reply": {"method": "GET", "path": "<regex>", "status": 200, "body": "<text>", "times": 1}}
//   {"requests": true}   -> the requests so far: [{"method", "path", "target", "query", "headers",
//                            "body", "parts": [{"name", "filename", "size"}]}]
//   {"records": true}    -> {"exams", "submissions", "attempt_events", "proctoring"}
//   {"clear": true}      -> forgets the requests so far
// Node tests of our pages drive the fake this way.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/exam_backend_fake.h"
#include "kit/stop_signals.h"

namespace {

core::Json describe(const testkit::RecordedRequest& request) {
    core::Json parts = core::Json::array();
    for (const auto& part : request.parts) {
        parts.push_back({{"name", part.name}, {"filename", part.filename}, {"size", part.content.size()}});
    }
    core::Json headers = core::Json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    return {{"method", request.method}, {"path", request.path},   {"target", request.target}, {"query", request.query},
            {"headers", headers},       {"body", request.body},   {"parts", parts}};
}

// One control line in, one JSON line out, until the input ends.
void serve_control(testkit::FakeExamBackend& backend) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const core::Json call = core::Json::parse(line, nullptr, false);
        core::Json answer = core::Json{{"ok", true}};
        if (call.is_discarded() || !call.is_object()) {
            answer = {{"error", "a control line is a JSON object"}};
        } else if (call.contains("seed")) {
            backend.seed(call["seed"]);
        } else if (call.contains("fail")) {
            const core::Json& f = call["fail"];
            backend.fail_route(f.value("method", "GET"), f.value("path", ""), f.value("times", 1), f.value("skip", 0));
        } else if (call.contains("reply")) {
            const core::Json& r = call["reply"];
            backend.script_reply(r.value("method", "GET"), r.value("path", ""), r.value("status", 200),
                                 r.value("body", ""), r.value("times", 1));
        } else if (call.contains("requests")) {
            answer = core::Json::array();
            for (const auto& request : backend.requests()) answer.push_back(describe(request));
        } else if (call.contains("records")) {
            answer = {{"exams", backend.exams()},
                      {"submissions", backend.submissions()},
                      {"attempt_events", backend.attempt_events()},
                      {"proctoring", backend.proctoring()}};
        } else if (call.contains("clear")) {
            backend.clear_requests();
        }
        std::cout << answer.dump() << '\n' << std::flush;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using Fault = testkit::FakeExamBackend::Fault;
    const std::map<std::string_view, Fault> faults{{"none", Fault::none},         {"failing", Fault::failing},
                                                   {"not_json", Fault::not_json}, {"numeric_id", Fault::numeric_id},
                                                   {"slow", Fault::slow},         {"cut_body", Fault::cut_body}};
    Fault fault = Fault::none;
    long delay_ms = 2000;
    bool control = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--control") {
            control = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fputs("usage: dz_fake_exam_backend [--fault MODE] [--delay-ms N]\n", stderr);
            return 2;
        }
        const char* value = argv[i + 1];
        if (arg == "--fault" && faults.contains(value)) {
            fault = faults.at(value);
        } else if (arg == "--delay-ms") {
            delay_ms = std::strtol(value, nullptr, 10);
        } else {
            std::fputs("usage: dz_fake_exam_backend [--fault MODE] [--delay-ms N]\n", stderr);
            return 2;
        }
    }
    const testkit::StopSignals stop;

    testkit::FakeExamBackend backend;
    backend.set_fault(fault);
    backend.set_delay(std::chrono::milliseconds(delay_ms));
    std::printf("DOZEZAVIV_BACKEND_URL=%s\n", backend.base_url().c_str());
    std::fflush(stdout);

    if (control) {
        serve_control(backend);
    } else {
        stop.wait();
    }
    for (const auto& request : backend.requests()) {
        std::fprintf(stderr, "%s %s\n", request.method.c_str(), request.target.c_str());
    }
    return 0;
}
