// The routing breaker on a clock the test sets.
#include <gtest/gtest.h>

#include "handlers/routing/routing_breaker.h"

namespace {

using handlers::routing::RoutingBreaker;

// The clock is an argument, so five minutes pass without waiting. The third failure, at t0 + 20,
// opens the breaker up to and including t0 + 300'019, and at t0 + 300'020 it is closed again.
TEST(RoutingBreaker, OpensAtTheThirdFailureForFiveMinutesOfTheGivenClock) {
    RoutingBreaker breaker;
    const std::int64_t t0 = 1'700'000'000'000;
    breaker.record_failure(t0);
    breaker.record_failure(t0 + 10);
    EXPECT_FALSE(breaker.is_open(t0 + 10));
    breaker.record_failure(t0 + 20);
    EXPECT_TRUE(breaker.is_open(t0 + 20));
    EXPECT_TRUE(breaker.is_open(t0 + 20 + 299'999));
    EXPECT_FALSE(breaker.is_open(t0 + 20 + 300'000));
    // Closed by time: the count starts again from 0.
    breaker.record_failure(t0 + 400'000);
    breaker.record_failure(t0 + 400'001);
    EXPECT_FALSE(breaker.is_open(t0 + 400'002));
    breaker.record_failure(t0 + 400'002);
    EXPECT_TRUE(breaker.is_open(t0 + 400'003));
}

TEST(RoutingBreaker, AResetClosesAtOnceAndClearsTheCount) {
    RoutingBreaker breaker;
    const std::int64_t t0 = 5'000;
    breaker.record_failure(t0);
    breaker.record_failure(t0);
    breaker.reset();
    // Two failures came before the reset and two follow it. If reset left the count alone, the
    // first of these would be the third and open the breaker.
    breaker.record_failure(t0);
    breaker.record_failure(t0);
    EXPECT_FALSE(breaker.is_open(t0));
    breaker.record_failure(t0);
    EXPECT_TRUE(breaker.is_open(t0 + 1));
    breaker.reset();
    EXPECT_FALSE(breaker.is_open(t0 + 1));
}

}  // namespace
