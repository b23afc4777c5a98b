// The gateway's model list against a fake OpenAI-compatible provider on loopback: the whole
// command (account key, stored key opened, request, reply read and filtered, JSON answer) beside
// the same GET with the same headers through net::send alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "fakes/provider_fakes.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/gateway/provider_catalogue.h"
#include "handlers/gateway/provider_http.h"
#include "main/headless_app.h"
#include "net/http_client.h"

namespace {

constexpr const char* kKey = "sk-bench-key-0000";

testkit::FakeProvider& provider() {
    static testkit::FakeProvider* made = nullptr;
    if (made == nullptr) {
        made = new testkit::FakeProvider(testkit::WireKind::openai, kKey);
        setenv("DOZEZAVIV_GATEWAY_OPENAI_URL", made->base_url().c_str(), 1);
        bench::at_finish([] { delete made; });
    }
    return *made;
}

// A headless application on a store of its own with the fake's key saved, made on first use.
app::HeadlessApp& headless_app() {
    static bench::TempFolder* folder = nullptr;
    static app::HeadlessApp* made = nullptr;
    if (made == nullptr) {
        provider();
        folder = new bench::TempFolder();
        app::HeadlessAppOptions options;
        options.data_dir = folder->path() / "data";
        made = new app::HeadlessApp(std::move(options));
        (void)made->invoke("gateway_save_credential", {{"providerId", "openai"}, {"apiKey", kKey}});
        bench::at_finish([] {
            delete made;
            delete folder;
        });
    }
    return *made;
}

void BM_GatewayListModels(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    for (auto _ : state) {
        core::Result<core::Json> models = application.invoke("gateway_list_models", {{"providerId", "openai"}});
        if (!models) {
            state.SkipWithError(models.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(models);
    }
}
BENCHMARK(BM_GatewayListModels);

void BM_ModelListGetThroughNetSend(benchmark::State& state) {
    namespace gw = handlers::gateway;
    const gw::GatewaySettings settings;
    net::Request request;
    request.url = provider().base_url() + "/models";
    request.headers = gw::auth_headers(gw::ProviderKind::openai, kKey, settings);
    request.timeouts = gw::gateway_timeouts(true, settings);
    for (auto _ : state) {
        auto response = net::send(request);
        if (!response || !response->success()) {
            state.SkipWithError("the model list failed");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ModelListGetThroughNetSend);
DZ_BENCH_ANCHOR(BM_GatewayListModels, BM_ModelListGetThroughNetSend);

}  // namespace
