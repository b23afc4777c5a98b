// A cloud-share poll reply of 30 tickets, from receipt of its body until 30 downloads have started
// on the headless app's runtime (BM_PollReply30TicketsToDownloadsStarted: the strict read of the
// reply, the position, one task per ticket handed its ticket and name), against reading the same
// reply alone (BM_ParsePollReply30Tickets). The started task stands in for the download's body,
// which fetches from the sender and is not part of the hand-over being measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "bench_app.h"
#include "bench_main.h"
#include "core/json.h"
#include "core/runtime.h"
#include "handlers/cloud_share/cloud_share_protocol.h"
#include "handlers/cloud_share/poll_loop.h"
#include "main/headless_app.h"

namespace {

namespace cloud_share = handlers::cloud_share;

// A blob ticket's length and alphabet (lower-case base32), distinct per ticket.
std::string ticket_text(int n) {
    std::string out = "blob";
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz234567";
    for (int i = 0; i < 150; ++i) out += alphabet[static_cast<std::size_t>((n * 31 + i * 7) % 32)];
    return out;
}

const std::string& reply_body() {
    static const std::string body = [] {
        core::Json tickets = core::Json::array();
        for (int i = 0; i < 30; ++i) {
            tickets.push_back({{"seq", 100 + i},
                               {"ticket", ticket_text(i)},
                               {"name", "photo-" + std::to_string(i) + ".jpg"},
                               {"ts", 1'900'000'000'000 + i}});
        }
        return core::Json{{"tickets", tickets}, {"next_seq", 130}}.dump();
    }();
    return body;
}

struct Started {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

void BM_PollReply30TicketsToDownloadsStarted(benchmark::State& state) {
    core::Runtime& runtime = bench::headless_app().runtime();
    auto started = std::make_shared<Started>();
    const auto start_ticket = [&runtime, started](cloud_share::TicketEntry entry) {
        runtime.spawn_detached([started, ticket = std::move(entry.ticket), name = std::move(entry.name)] {
            benchmark::DoNotOptimize(ticket.data());
            benchmark::DoNotOptimize(name);
            const std::lock_guard lock(started->mutex);
            ++started->count;
            started->changed.notify_all();
        });
    };
    for (auto _ : state) {
        {
            const std::lock_guard lock(started->mutex);
            started->count = 0;
        }
        std::int64_t position = 0;
        if (!cloud_share::take_poll_reply(reply_body(), position, start_ticket)) {
            state.SkipWithError("the reply was not read");
            break;
        }
        std::unique_lock lock(started->mutex);
        started->changed.wait(lock, [&] { return started->count == 30; });
    }
}

void BM_ParsePollReply30Tickets(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = cloud_share::parse_poll_reply(reply_body());
        if (!reply) {
            state.SkipWithError("the reply was not read");
            break;
        }
        benchmark::DoNotOptimize(reply->tickets.data());
    }
}

}  // namespace

BENCHMARK(BM_PollReply30TicketsToDownloadsStarted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePollReply30Tickets)->Unit(benchmark::kMicrosecond);
DZ_BENCH_ANCHOR(BM_PollReply30TicketsToDownloadsStarted, BM_ParsePollReply30Tickets);
