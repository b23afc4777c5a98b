// dz_fake_exam_backend: the fake exam backend on 127.0.0.1 until SIGINT, SIGTERM or SIGHUP, for
// trying the exam commands by hand:
//
//   dz_fake_exam_backend [--fault none|failing|not_json|numeric_id|slow|cut_body] [--delay-ms N]
//
// prints the setting that points the app's backend at it:
//   DOZEZAVIV_BACKEND_URL=http://127.0.0.1:<port>
// and, when it stops, every request it received (method and target) on standard error.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fakes/exam_backend_fake.h"
#include "kit/stop_signals.h"

int main(int argc, char** argv) {
    using Fault = testkit::FakeExamBackend::Fault;
    const std::map<std::string_view, Fault> faults{{"none", Fault::none},         {"failing", Fault::failing},
                                                   {"not_json", Fault::not_json}, {"numeric_id", Fault::numeric_id},
                                                   {"slow", Fault::slow},         {"cut_body", Fault::cut_body}};
    Fault fault = Fault::none;
    long delay_ms = 2000;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view arg = argv[i];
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

    stop.wait();
    for (const auto& request : backend.requests()) {
        std::fprintf(stderr, "%s %s\n", request.method.c_str(), request.target.c_str());
    }
    return 0;
}
