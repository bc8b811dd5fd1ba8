/*
 * Turns received bytes into waiting time by moving one shared point in time forward; the caller
 * does the waiting.
 */
#include "backend/rate_limiter.h"

namespace vantle {

RateLimiter::Clock::duration RateLimiter::take(std::int64_t bytes, Clock::time_point now) {
    const std::int64_t kbps = rate_kbps_.load();
    if (kbps <= 0 || bytes <= 0) return Clock::duration::zero();
    using std::chrono::duration;
    using std::chrono::duration_cast;
    const double rate = static_cast<double>(kbps) * 1024.0;
    const auto burst = duration_cast<Clock::duration>(duration<double>(0.1));
    const auto cost = duration_cast<Clock::duration>(duration<double>(static_cast<double>(bytes) / rate));
    MutexLock lock(mutex_);
    // An idle budget refills, but only up to the burst.
    if (paid_until_ < now - burst) paid_until_ = now - burst;
    // At 100 KB/s, 51,200 bytes cost 0.5 s. After an idle spell the point starts 0.1 s before now,
    // so the wait is 0.4 s.
    paid_until_ += cost;
    return paid_until_ > now ? paid_until_ - now : Clock::duration::zero();
}

}  // namespace vantle
