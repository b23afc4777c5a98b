// One synchronous image generation against the fake OpenAI images provider on loopback: the whole
// command (account key, stored key opened, progress event, request, base64 picture read, outcome
// kept, JSON answer) beside the same POST with the same headers and body through net::send alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_app.h"
#include "bench_main.h"
#include "fakes/image_fakes.h"
#include "main/headless_app.h"
#include "net/http_client.h"

namespace {

constexpr const char* kKey = "sk-bench-image-key-0000";

testkit::FakeImageProvider& provider() {
    static testkit::FakeImageProvider* made = nullptr;
    if (made == nullptr) {
        made = new testkit::FakeImageProvider(testkit::ImageWire::openai, kKey);
        setenv("DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL", made->base_url().c_str(), 1);
        bench::at_finish([] { delete made; });
    }
    return *made;
}

// The binary's application with the fake's key saved.
app::HeadlessApp& headless_app() {
    provider();
    return bench::headless_app([](app::HeadlessApp& made) {
        (void)made.invoke("image_save_credential", {{"providerId", "openai"}, {"apiKey", kKey}});
    });
}

void BM_ImageGenerateOpenAi(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    const core::Json args{{"input",
                           {{"request_id", "bench"},
                            {"provider_id", "openai"},
                            {"model", "gpt-image-1"},
                            {"prompt", "a red fox in snow"}}}};
    for (auto _ : state) {
        core::Result<core::Json> image = application.invoke("image_generate", args);
        if (!image) {
            state.SkipWithError(image.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ImageGenerateOpenAi);

void BM_ImageGenerationPostThroughNetSend(benchmark::State& state) {
    net::Request request;
    request.method = net::Method::post;
    request.url = provider().base_url() + "/images/generations";
    request.headers = {{"Authorization", std::string("Bearer ") + kKey}, {"Content-Type", "application/json"}};
    request.body = R"({"model":"gpt-image-1","prompt":"a red fox in snow","n":1})";
    request.timeouts.connect = std::chrono::seconds(10);
    request.timeouts.total = std::chrono::seconds(120);
    for (auto _ : state) {
        auto response = net::send(request);
        if (!response || !response->success()) {
            state.SkipWithError("the generation request failed");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ImageGenerationPostThroughNetSend);
DZ_BENCH_ANCHOR(BM_ImageGenerateOpenAi, BM_ImageGenerationPostThroughNetSend);

}  // namespace
