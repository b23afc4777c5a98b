// Tests that a name lookup which takes seconds holds back neither a cancel nor a time-out: the
// test program is linked with dz_slow_resolver, whose lookup of kSlowHost takes 8 seconds.
#include "net/http_client.h"

#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/slow_resolver.h"
#include "kit/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One way to end the call early. An empty `cancel_after` leaves the ending to the time-outs in
// `timeouts`.
struct SlowLookupCase {
    const char* name;
    net::Timeouts timeouts;
    std::optional<std::chrono::milliseconds> cancel_after;
    net::FailureKind kind;
};

TEST(HttpSlowLookup, CancelAndTimeOutsEndTheCallWithoutWaitingForTheLookup) {
    const auto delay = std::chrono::milliseconds(dz_slow_resolve_delay_ms());
    // The bounds below are fractions and multiples of this delay, so it must be the one the fake
    // resolver was built with.
    ASSERT_EQ(delay.count(), kSlowResolveDelayMs);
    net::Timeouts total;
    total.total = 1000ms;
    net::Timeouts connect;
    connect.connect = 1000ms;
    const SlowLookupCase cases[] = {
        {"cancel", {}, 300ms, net::FailureKind::cancelled},
        {"total time-out", total, std::nullopt, net::FailureKind::transport},
        {"connect time-out", connect, std::nullopt, net::FailureKind::transport},
    };
    for (const SlowLookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        net::Request r;
        r.url = std::string("http://") + kSlowHost + ":" + std::to_string(testkit::closed_port()) + "/x";
        r.timeouts = c.timeouts;
        const auto started = Clock::now();
        // The lambda holds a copy of `r` made before the cancel, so `r.cancel.cancel()` below ends
        // the call only because copies of a request share their cancel state.
        auto running = std::async(std::launch::async, [r] { return net::send(r); });
        if (c.cancel_after) {
            std::this_thread::sleep_for(*c.cancel_after);  // the lookup is under way
            r.cancel.cancel();
        }
        ASSERT_EQ(running.wait_for(delay * 2), std::future_status::ready);
        const auto took = Clock::now() - started;
        const auto result = running.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().cause;
        // Both time-outs are reported as transport failures, so `timed_out` is what tells them
        // from other transport failures; a cancel must leave it false.
        EXPECT_EQ(result.error().timed_out, c.kind == net::FailureKind::transport) << result.error().cause;
        // With the 8 second lookup the bound is 4 seconds: the slowest case should end after about
        // 1 second, while a call that waited for the lookup would need 8.
        EXPECT_LT(took, delay / 2);
    }
}

}  // namespace
