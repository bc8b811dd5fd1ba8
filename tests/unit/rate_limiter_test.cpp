// The shared receive budget, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "backend/rate_limiter.h"

using namespace vantle;
using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

namespace {
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

TEST(RateLimiter, NoLimitNeverWaits) {
    RateLimiter limiter;
    EXPECT_EQ(limiter.take(1 << 30), Clock::duration::zero());
    limiter.set_rate_kbps(-3);
    EXPECT_EQ(limiter.take(1 << 30), Clock::duration::zero());
}

TEST(RateLimiter, TransfersShareOneBudget) {
    RateLimiter limiter;
    limiter.set_rate_kbps(100);  // 102,400 bytes a second
    const Clock::time_point t0{};
    // Two transfers read a second's worth each at the same moment: together
    // they are two seconds ahead of the budget, less the free burst.
    EXPECT_NEAR(seconds(limiter.take(102'400, t0)), 0.9, 1e-6);
    EXPECT_NEAR(seconds(limiter.take(102'400, t0)), 1.9, 1e-6);
    // One finishes; the other gets the whole rate at once: a second's worth
    // read when the budget is paid off costs one second, not two.
    const Clock::time_point t2 = t0 + 2s;
    EXPECT_NEAR(seconds(limiter.take(102'400, t2)), 0.9, 1e-6);
}

TEST(RateLimiter, IdleTimeRefillsOnlyTheBurst) {
    RateLimiter limiter;
    limiter.set_rate_kbps(100);
    const Clock::time_point t0{};
    EXPECT_NEAR(seconds(limiter.take(102'400, t0)), 0.9, 1e-6);
    // Ten idle seconds do not buy ten seconds of full speed.
    const Clock::time_point later = t0 + 11s;
    EXPECT_EQ(limiter.take(10'240, later), Clock::duration::zero()) << "a tenth of a second's worth is free";
    EXPECT_NEAR(seconds(limiter.take(102'400, later)), 1.0, 1e-6);
    // A new rate applies at the next read.
    limiter.set_rate_kbps(200);
    EXPECT_NEAR(seconds(limiter.take(204'800, later)), 2.0, 1e-6);
}
