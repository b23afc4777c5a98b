// dz_fake_router: the fake evaluation router on 127.0.0.1 until SIGINT, SIGTERM or SIGHUP, for
// trying the routing commands by hand:
//
//   dz_fake_router [--key KEY] [--choice MODEL] [--confidence X] [--latency-ms N]
//                  [--mode answer|reject|limited|failing|gateway|garbled|hang]
//
// prints the setting that points routing at it:
//   DOZEZAVIV_ROUTING_ROUTER_URL=http://127.0.0.1:<port>
// It accepts only KEY (by default "rv-fake-router-key-0000") and, in the answer mode, names MODEL
// (by default "fast-model") with confidence X (by default 0.9; below 0 leaves it out).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fakes/router_fake.h"
#include "kit/stop_signals.h"

namespace {

int usage() {
    std::fputs(
        "usage: dz_fake_router [--key KEY] [--choice MODEL] [--confidence X] [--latency-ms N]\n"
        "                      [--mode answer|reject|limited|failing|gateway|garbled|hang]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using Mode = testkit::FakeRouter::Mode;
    const std::map<std::string_view, Mode> modes{{"answer", Mode::answer},   {"reject", Mode::reject},
                                                 {"limited", Mode::limited}, {"failing", Mode::failing},
                                                 {"gateway", Mode::gateway}, {"garbled", Mode::garbled},
                                                 {"hang", Mode::hang}};
    std::string key = "rv-fake-router-key-0000";
    std::string choice = "fast-model";
    double confidence = 0.9;
    long latency_ms = 0;
    Mode mode = Mode::answer;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (arg == "--key") {
            key = value;
        } else if (arg == "--choice") {
            choice = value;
        } else if (arg == "--confidence") {
            confidence = std::strtod(value, nullptr);
        } else if (arg == "--latency-ms") {
            latency_ms = std::strtol(value, nullptr, 10);
        } else if (arg == "--mode" && modes.contains(value)) {
            mode = modes.at(value);
        } else {
            return usage();
        }
    }
    const testkit::StopSignals stop;

    testkit::FakeRouter router(key);
    router.set_mode(mode);
    router.set_choice(choice, confidence);
    router.set_latency(std::chrono::milliseconds(latency_ms));
    std::printf("DOZEZAVIV_ROUTING_ROUTER_URL=%s\n", router.base_url().c_str());
    std::fflush(stdout);

    stop.wait();
    return 0;
}
