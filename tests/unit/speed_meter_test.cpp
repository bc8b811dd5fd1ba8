#include <gtest/gtest.h>

#include "install/speed_meter.h"

using namespace vantle;
using namespace std::chrono_literals;

// A resumed download starts with most bytes already on disk: the speed is
// what arrives now, not the total over the time this run has taken.
TEST(SpeedMeter, MeasuresTheRecentWindowOnly) {
    SpeedMeter meter;
    const auto t0 = SpeedMeter::Clock::now();
    meter.add(t0, 500'000'000);  // resumed with 500 MB on disk
    EXPECT_EQ(meter.bytes_per_second(), 0.0) << "nothing to say yet";
    for (int i = 1; i <= 10; ++i) meter.add(t0 + i * 100ms, 500'000'000 + i * 12'800);  // 128 kB/s
    EXPECT_NEAR(meter.bytes_per_second(), 128'000.0, 1.0);

    // A stall shows once the window has moved past the last bytes.
    for (int i = 11; i <= 50; ++i) meter.add(t0 + i * 100ms, 500'128'000);
    EXPECT_EQ(meter.bytes_per_second(), 0.0);

    // Faster again: the old rate is forgotten within the window.
    for (int i = 51; i <= 90; ++i) meter.add(t0 + i * 100ms, 500'128'000 + (i - 50) * 100'000);
    EXPECT_NEAR(meter.bytes_per_second(), 1'000'000.0, 1.0);

    meter.reset();
    EXPECT_EQ(meter.bytes_per_second(), 0.0);
}
