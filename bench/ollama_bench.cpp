// The Ollama chat relay: a streamed reply of kLines chat lines read and turned into chat events
// (ChatStreamRelay behind start_line_stream: UTF-8 decoding, the line splitter, one JSON read and
// one event per line), beside reading the same reply through net::stream alone.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "bench_main.h"
#include "core/runtime.h"
#include "fakes/ollama_fake.h"
#include "handlers/ollama/line_stream.h"
#include "handlers/ollama/ollama_chat.h"
#include "net/http_client.h"

namespace {

constexpr int kLines = 2000;

// Built on the first call and shared by both benchmarks, so they read the same reply. The pointer
// is a function-local static, which lets the captureless lambda given to at_finish delete the fake
// when the benchmarks end.
testkit::FakeOllama& ollama() {
    static testkit::FakeOllama* made = nullptr;
    if (made == nullptr) {
        made = new testkit::FakeOllama();
        std::vector<std::string> pieces;
        for (int i = 0; i < kLines; ++i) {
            // The last argument is true for a single line: with kLines at 2000, that is i = 1999,
            // so one line closes the reply.
            pieces.push_back(testkit::FakeOllama::chat_line("word " + std::to_string(i) + " ", i + 1 == kLines));
        }
        made->set_chat_stream(std::move(pieces), std::chrono::milliseconds(0));
        bench::at_finish([] { delete made; });
    }
    return *made;
}

net::Request chat_request() {
    net::Request request;
    request.method = net::Method::post;
    request.url = ollama().base_url() + "/api/chat";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = core::Json{{"model", "fake:1b"}, {"messages", core::Json::array()}, {"stream", true}}.dump();
    return request;
}

// One runtime serves every iteration and is never deleted, so no destructor runs on it at exit.
core::Runtime& runtime() {
    static core::Runtime* made = new core::Runtime();
    return *made;
}

void BM_OllamaChatRelay(benchmark::State& state) {
    // The relay's callback adds to this without taking the mutex. The end handler sets the flag
    // under the mutex after on_end, so events counted by then are visible once the wait returns.
    std::int64_t events = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
        auto relay = std::make_shared<handlers::ollama::ChatStreamRelay>(
            "bench", [&](std::string_view, const core::Json& payload) {
                ++events;
                benchmark::DoNotOptimize(payload);
            });
        // Both handlers hold the relay by shared pointer, so it lives as long as either of them
        // does.
        handlers::ollama::LineHandlers handlers{
            [relay](const std::vector<std::string>& lines) { return relay->on_lines(lines); },
            [&, relay](const std::optional<std::string>& failure, bool) {
                // on_end comes before the flag, so anything the relay emits at the end is counted
                // in this iteration. Notifying with the lock held keeps the waiting thread from
                // leaving the wait and destroying the local condition variable during the call.
                relay->on_end(failure);
                std::lock_guard lock(mutex);
                ended = true;
                ended_cv.notify_all();
            },
        };
        auto head = handlers::ollama::start_line_stream(runtime(), chat_request(), std::move(handlers));
        if (!head || !head->success()) {
            state.SkipWithError("the stream failed");
            break;
        }
        std::unique_lock lock(mutex);
        // A good head does not mean the lines have been handled, so the iteration lasts until the
        // end handler has run. The predicate also covers an end that came before this wait began.
        ended_cv.wait(lock, [&] { return ended; });
    }
    // The total is divided by the iteration count: 20,000 events over 10 iterations show as 2,000.
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}

void BM_OllamaChatReadThroughNetStream(benchmark::State& state) {
    // Built once ahead of the loop, so the iterations time the exchange and not the making of the
    // JSON.
    const net::Request request = chat_request();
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

BENCHMARK(BM_OllamaChatRelay);
BENCHMARK(BM_OllamaChatReadThroughNetStream);
DZ_BENCH_ANCHOR(BM_OllamaChatRelay, BM_OllamaChatReadThroughNetStream);

}  // namespace
