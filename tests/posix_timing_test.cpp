// The POSIX stand-ins against the system's own clocks: each source's counts over its rate must say
// how much time really passed, or every time on Linux is off by the ratio. The counter counts
// CLOCK_MONOTONIC and the tick count CLOCK_MONOTONIC_COARSE, so each is bracketed by readings of
// its own clock taken just outside and just inside its two readings: a busy machine widens the
// bracket instead of failing the test.
#include <gtest/gtest.h>

#include <time.h>

#include "WindowsTiming.h"

namespace {

double ClockSeconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Source {
    const char* name;
    clockid_t clock;  // the clock it counts
    // A reading in the source's own units, as an unsigned value whose difference is the count
    // (the tick count wraps every 2^32 ms, so its differences are taken in 32 bits).
    uint64_t (*read)();
    uint64_t (*elapsed)(uint64_t first, uint64_t second);
    double unitsPerSecond;
    double tolerance;  // seconds: the source's truncation to its unit and the clocks' own reads
};

uint64_t ReadCounter() {
    int64_t count = 0;
    EXPECT_NE(QueryPerformanceCounter(&count), 0);
    return static_cast<uint64_t>(count);
}
uint64_t CounterElapsed(uint64_t first, uint64_t second) { return second - first; }

uint64_t ReadTickCount() { return GetTickCount(); }
uint64_t TickCountElapsed(uint64_t first, uint64_t second) {
    return static_cast<uint32_t>(static_cast<uint32_t>(second) - static_cast<uint32_t>(first));
}

double CounterFrequency() {
    int64_t frequency = 0;
    EXPECT_NE(QueryPerformanceFrequency(&frequency), 0);
    return static_cast<double>(frequency);
}

TEST(PosixTimingTest, CountsOverTheirRateAreTheirClocksTime) {
    const double frequency = CounterFrequency();
    ASSERT_GT(frequency, 0.0);
    const Source sources[] = {
        {"counter", CLOCK_MONOTONIC, ReadCounter, CounterElapsed, frequency, 1e-3},
        {"tick count", CLOCK_MONOTONIC_COARSE, ReadTickCount, TickCountElapsed, 1000.0, 2e-3},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const double outerStart = ClockSeconds(source.clock);
        const uint64_t first = source.read();
        const double innerStart = ClockSeconds(source.clock);
        const timespec pause{0, 50'000'000};
        nanosleep(&pause, nullptr);
        const double innerEnd = ClockSeconds(source.clock);
        const uint64_t second = source.read();
        const double outerEnd = ClockSeconds(source.clock);

        const double counted = static_cast<double>(source.elapsed(first, second)) / source.unitsPerSecond;
        EXPECT_GE(counted, innerEnd - innerStart - source.tolerance);
        EXPECT_LE(counted, outerEnd - outerStart + source.tolerance);
    }
}

}  // namespace
