// The POSIX stand-ins against the system's own clock: the counter's frequency must say how fast the
// counter really counts, or every time on Linux is off by the ratio. The expected interval is
// bracketed by CLOCK_MONOTONIC readings taken just outside and just inside the counter's two
// readings, so a busy machine widens the bracket instead of failing the test.
#include <gtest/gtest.h>

#include <time.h>

#include "WindowsTiming.h"

namespace {

double MonotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(PosixTimingTest, CounterOverFrequencyIsRealTime) {
    int64_t frequency = 0;
    ASSERT_NE(QueryPerformanceFrequency(&frequency), 0);
    ASSERT_GT(frequency, 0);

    int64_t first = 0;
    int64_t second = 0;
    const double outerStart = MonotonicSeconds();
    ASSERT_NE(QueryPerformanceCounter(&first), 0);
    const double innerStart = MonotonicSeconds();
    const timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
    const double innerEnd = MonotonicSeconds();
    ASSERT_NE(QueryPerformanceCounter(&second), 0);
    const double outerEnd = MonotonicSeconds();

    constexpr double kTolerance = 1e-3;  // seconds: the counter's truncation and the clocks' own reads
    const double counted = static_cast<double>(second - first) / static_cast<double>(frequency);
    EXPECT_GE(counted, innerEnd - innerStart - kTolerance);
    EXPECT_LE(counted, outerEnd - outerStart + kTolerance);
}

}  // namespace
