// The Windows timing services, stood in for on POSIX systems with clock_gettime.
//
// The performance counter counts 100-ns units of CLOCK_MONOTONIC, so its frequency is 10 MHz.
// Why not nanoseconds: the timer keeps readings as doubles, which hold every integer only up to
// 2^53. In nanoseconds that is 2^53 ns, about 104 days of uptime, after which readings start to
// round; in 100-ns units it is about 28.5 years. 100 ns is also the resolution the Windows counter
// reports on most machines, so timings look alike on both systems.
//
// The tick count is CLOCK_MONOTONIC_COARSE in milliseconds, truncated to 32 bits exactly as the
// Windows tick count wraps (every 2^32 ms, about 49.7 days). The coarse clock is the cheap,
// jiffy-resolution clock, which matches what the Windows tick count costs and how often it moves.
//
// Both are read through libc's clock_gettime, so that tools which interpose libc's clocks (faketime,
// a test program's own clock_gettime) reach the module too. libc forwards to the kernel's vDSO;
// calling the vDSO entry directly saves about 3 ns a reading but hides the module from them.
#if defined(_WIN32)
#  error "posix_timing.cpp stands in for kernel32 on POSIX systems; Windows builds import the real one"
#endif

#include <time.h>

#include "WindowsTiming.h"

namespace {

constexpr int64_t kCounterUnitsPerSecond = 10'000'000;          // 100-ns units
constexpr int64_t kNanosecondsPerCounterUnit = 1'000'000'000 / kCounterUnitsPerSecond;

}  // namespace

extern "C" int QueryPerformanceCounter(int64_t* count) {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    *count = static_cast<int64_t>(now.tv_sec) * kCounterUnitsPerSecond +
             now.tv_nsec / kNanosecondsPerCounterUnit;
    return 1;
}

extern "C" int QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = kCounterUnitsPerSecond;
    return 1;
}

extern "C" uint32_t GetTickCount(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<uint32_t>(milliseconds);  // wraps like the Windows tick count
}

extern "C" int DisableThreadLibraryCalls(void*) {
    return 1;  // no loader notifications to turn off here
}
