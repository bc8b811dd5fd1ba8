#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/mutex.h"

namespace vantle {

// One receive budget shared by every transfer that draws from it (a token
// bucket). Each transfer asks after every read how long to wait for the bytes
// it just took, so the running transfers share the rate between them as they
// go: when one finishes, the others get its share at their next read.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // KB/s (1,024 bytes); 0 or less: no limit. May change while transfers run.
    void set_rate_kbps(std::int64_t kbps) { rate_kbps_ = kbps; }
    std::int64_t rate_kbps() const { return rate_kbps_; }

    // Takes `bytes` from the budget and says how long the caller must wait
    // before reading on. A short burst (a tenth of a second's worth) is free.
    Clock::duration take(std::int64_t bytes, Clock::time_point now = Clock::now());

private:
    std::atomic<std::int64_t> rate_kbps_{0};
    Mutex mutex_;
    // When the budget taken so far is paid off at the current rate.
    Clock::time_point paid_until_ GUARDED_BY(mutex_) = Clock::time_point::min();
};

}  // namespace vantle
