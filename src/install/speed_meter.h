#pragma once
#include <chrono>
#include <cstdint>
#include <deque>

namespace vantle {

// A download's speed over the last few seconds, not since it started: bytes
// that were already on disk when a download resumed never count, and a
// stall shows at once. Not synchronised; its owner guards it.
class SpeedMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow{3000};

    void reset() { samples_.clear(); }
    void add(Clock::time_point at, std::int64_t bytes) {
        samples_.push_back({at, bytes});
        // Keep one sample older than the window, so the window is always spanned.
        while (samples_.size() > 2 && samples_[1].at <= at - kWindow) samples_.pop_front();
    }
    // 0 until half a second of samples is there.
    double bytes_per_second() const {
        if (samples_.size() < 2) return 0.0;
        const auto span = std::chrono::duration<double>(samples_.back().at - samples_.front().at).count();
        if (span < 0.5) return 0.0;
        const auto bytes = samples_.back().bytes - samples_.front().bytes;
        return bytes > 0 ? static_cast<double>(bytes) / span : 0.0;
    }

private:
    struct Sample {
        Clock::time_point at;
        std::int64_t bytes;
    };
    std::deque<Sample> samples_;
};

}  // namespace vantle
