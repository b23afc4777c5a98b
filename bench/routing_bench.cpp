// Model routing against the fake router on loopback: the whole `rovik_route` command (account key,
// settings row and key opened, request built, one exchange, reply read, guard rules, decision row
// written) beside one POST of the same request through net::send alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "bench_app.h"
#include "bench_main.h"
#include "fakes/router_fake.h"
#include "handlers/routing/router_client.h"
#include "main/headless_app.h"
#include "net/http_client.h"

namespace {

// The fake router, the saved settings and the direct request's header all take this one constant,
// so both benchmarks present the key the fake was made with.
constexpr const char* kKey = "rk-bench-key-0000";

testkit::FakeRouter& router() {
    static testkit::FakeRouter* made = nullptr;
    if (made == nullptr) {
        made = new testkit::FakeRouter(kKey);
        // The choice is one of the offered candidates and differs from the current model, model-c,
        // so the routing decision has a real change to consider.
        made->set_choice("model-b", 0.8);
        // The application learns the fake's address from the environment, so this has to run
        // before the application is made. The last argument replaces a value that was already set.
        setenv("DOZEZAVIV_ROUTING_ROUTER_URL", made->base_url().c_str(), 1);
        bench::at_finish([] { delete made; });
    }
    return *made;
}

core::Json candidates() {
    core::Json list = core::Json::array();
    for (const char* id : {"model-a", "model-b", "model-c"}) list.push_back({{"id", id}, {"tier", "fast"}});
    return list;
}

// The binary's application with routing switched on.
app::HeadlessApp& headless_app() {
    // Called for its side effect: the fake is started and its address exported before the
    // application below can read it.
    router();
    return bench::headless_app([](app::HeadlessApp& made) {
        (void)made.invoke("rovik_save_settings", {{"apiKey", kKey}, {"enabled", true}, {"consent", true}});
    });
}

// The input is built once, and each iteration passes it to the command again, so every round asks
// for the same decision.
void BM_RovikRoute(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    const core::Json input{{"module", "chat"},
                           {"prompt", "Summarise the attached notes in three bullet points."},
                           {"current_model", "model-c"},
                           {"candidates", candidates()}};
    for (auto _ : state) {
        core::Result<core::Json> decision = application.invoke("rovik_route", {{"input", input}});
        // A decision with another reason did not come from the route being measured, so it ends
        // the run with that reason as the message. A failed command has no JSON to look into,
        // which is why it is tested first.
        if (!decision || (*decision)["reason"] != "rovik") {
            state.SkipWithError(decision ? (*decision)["reason"].get<std::string>().c_str() : decision.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(decision);
    }
}
// Wall-clock time is used because the command waits for the router's reply, and that waiting would
// not show in the thread's CPU time.
BENCHMARK(BM_RovikRoute)->UseRealTime();

void BM_RouterPostThroughNetSend(benchmark::State& state) {
    std::vector<handlers::routing::RouteCandidate> list;
    // The same ids and tier, in the same order, as candidates() gives the command, so the two
    // requests describe the same choice.
    for (const char* id : {"model-a", "model-b", "model-c"}) list.push_back({id, "fast", std::nullopt});
    net::Request request;
    request.method = net::Method::post;
    // Calling router() here also starts the fake when this benchmark is the only one selected.
    request.url = router().base_url() + "/v1/quorval";
    request.headers = {{"Authorization", std::string("Bearer ") + kKey},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"}};
    // The routing handler's own builder makes the body, with the prompt and current model used
    // above. It is serialised once, before the loop, so an iteration holds the exchange alone.
    request.body = handlers::routing::build_router_request("Summarise the attached notes in three bullet points.",
                                                           "model-c", 0, list)
                       .dump();
    request.timeouts.connect = std::chrono::milliseconds{700};
    // An exchange that outlasts these limits fails, and the check in the loop then stops the
    // benchmark instead of recording a slow round.
    request.timeouts.total = std::chrono::milliseconds{1200};
    for (auto _ : state) {
        auto response = net::send(request);
        if (!response || !response->success()) {
            state.SkipWithError("the router exchange failed");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_RouterPostThroughNetSend)->UseRealTime();

DZ_BENCH_ANCHOR(BM_RovikRoute, BM_RouterPostThroughNetSend);

}  // namespace
