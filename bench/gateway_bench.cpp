// The gateway's model list against a fake OpenAI-compatible provider on loopback: the whole
// command (account key, stored key opened, request, reply read and filtered, JSON answer) beside
// the same GET with the same headers through net::send alone. And a streamed chat relayed into
// chunk events beside reading the same streamed bytes through net::stream alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "bench_app.h"
#include "bench_main.h"
#include "fakes/provider_fakes.h"
#include "handlers/gateway/chat_stream.h"
#include "handlers/gateway/chat_translation.h"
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

// The binary's application with the fake's key saved.
app::HeadlessApp& headless_app() {
    provider();
    return bench::headless_app([](app::HeadlessApp& made) {
        (void)made.invoke("gateway_save_credential", {{"providerId", "openai"}, {"apiKey", kKey}});
    });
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

constexpr int kStreamEvents = 2000;

// The address of a reply of kStreamEvents OpenAI-compatible chunk events, `per_piece` to a write
// (providers write one event at a time; a busy connection may carry several in one read), scripted
// on the fake provider's server on first use.
std::string stream_url(int per_piece) {
    static std::map<int, std::string> scripted;
    if (auto found = scripted.find(per_piece); found != scripted.end()) return found->second;
    testkit::Reply reply;
    reply.content_type = "text/event-stream";
    std::string piece;
    for (int i = 0; i < kStreamEvents; ++i) {
        piece += "data: " + core::Json{{"id", "chatcmpl-bench"}, {"object", "chat.completion.chunk"}, {"created", 1},
                                      {"model", "gpt-bench"},
                                      {"choices", core::Json::array({{{"index", 0},
                                                                      {"delta", {{"content", "word " + std::to_string(i)}}},
                                                                      {"finish_reason", nullptr}}})}}
                                .dump() +
                 "\n\n";
        if ((i + 1) % per_piece == 0) {
            reply.chunks.push_back(std::move(piece));
            piece.clear();
        }
    }
    reply.chunks.push_back("data: [DONE]\n\n");
    const std::string path = "/v1/bench/stream-" + std::to_string(per_piece);
    provider().server().on("POST", path, reply);
    return scripted[per_piece] = provider().server().base_url() + path;
}

core::Json stream_payload() {
    return core::Json{{"messages", core::Json::array({{{"role", "user"}, {"content", "Hi"}}})}};
}

void relay_stream(benchmark::State& state, int per_piece) {
    namespace gw = handlers::gateway;
    headless_app();  // the store that records the key's last failure
    const std::string url = stream_url(per_piece);
    std::int64_t chunks = 0;
    for (auto _ : state) {
        gw::ChatStreamJob job;
        job.request_id = "bench";
        job.provider_id = "openai";
        job.model = "gpt-bench";
        job.url = url;
        job.key = kKey;
        job.payload = stream_payload();
        bool done = false;
        gw::relay_chat_stream(std::move(job), [&](std::string_view event, const core::Json& payload) {
            if (event == gw::kChunkEvent) ++chunks;
            if (event == gw::kDoneEvent) done = true;
            benchmark::DoNotOptimize(payload);
        });
        if (!done) {
            state.SkipWithError("the stream did not end with done");
            break;
        }
    }
    state.counters["chunks"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kAvgIterations);
}

void read_stream(benchmark::State& state, int per_piece) {
    namespace gw = handlers::gateway;
    const gw::GatewaySettings settings;
    net::Request request;
    request.method = net::Method::post;
    request.url = stream_url(per_piece);
    request.headers = gw::auth_headers(gw::ProviderKind::openai, kKey, settings);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = gw::translate_chat_request(gw::ProviderKind::openai, "openai", "gpt-bench", stream_payload(), true).dump();
    request.timeouts = gw::gateway_timeouts(false, settings);
    for (auto _ : state) {
        std::size_t bytes = 0;
        net::StreamCallbacks callbacks;
        callbacks.on_data = [&](std::string_view piece) {
            bytes += piece.size();
            return true;
        };
        auto head = net::stream(request, callbacks);
        if (!head || !head->success()) {
            state.SkipWithError("the stream failed");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
}

// The relay of a streamed chat into chunk events, each event in a write of its own, and ten to a
// write; both read the same reply as their anchors, so the ratio is the relay's cost per chunk.
void BM_GatewayStreamRelay(benchmark::State& state) { relay_stream(state, 1); }
void BM_StreamReadThroughNetStream(benchmark::State& state) { read_stream(state, 1); }
void BM_GatewayStreamRelayTenPerPiece(benchmark::State& state) { relay_stream(state, 10); }
void BM_StreamReadTenPerPieceThroughNetStream(benchmark::State& state) { read_stream(state, 10); }
BENCHMARK(BM_GatewayStreamRelay);
BENCHMARK(BM_StreamReadThroughNetStream);
BENCHMARK(BM_GatewayStreamRelayTenPerPiece);
BENCHMARK(BM_StreamReadTenPerPieceThroughNetStream);
DZ_BENCH_ANCHOR(BM_GatewayStreamRelay, BM_StreamReadThroughNetStream);
DZ_BENCH_ANCHOR(BM_GatewayStreamRelayTenPerPiece, BM_StreamReadTenPerPieceThroughNetStream);

}  // namespace
