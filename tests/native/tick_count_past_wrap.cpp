// Run in a time namespace whose monotonic clocks read past 2^32 ms (about 49.7 days): the POSIX
// tick count must go on as the elapsed milliseconds modulo 2^32, as the Windows tick count wraps,
// never stop at 4294967295. Exit 0 when it does, 1 when not, 77 (skipped) when the clocks were
// not moved past the wrap.
#include <stdio.h>
#include <time.h>

#include "WindowsTiming.h"

namespace {

constexpr uint64_t kWrap = uint64_t{1} << 32;  // milliseconds

uint64_t CoarseMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

}  // namespace

int main() {
    const uint64_t before = CoarseMilliseconds();
    const uint32_t first = GetTickCount();
    const uint64_t after = CoarseMilliseconds();
    if (before < kWrap) {
        printf("the monotonic clock reads %llu ms, not past the wrap: skipped\n",
               static_cast<unsigned long long>(before));
        return 77;
    }
    const timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
    const uint64_t beforeSecond = CoarseMilliseconds();
    const uint32_t second = GetTickCount();
    const uint64_t afterSecond = CoarseMilliseconds();

    // The reading is the clock's milliseconds modulo 2^32 ...
    const bool wrapped = static_cast<uint32_t>(first - static_cast<uint32_t>(before)) <= after - before;
    // ... and it keeps counting: about 50 ms later it has moved on by what the clock brackets.
    const uint32_t elapsed = second - first;
    const bool counting = elapsed >= beforeSecond - after && elapsed <= afterSecond - before;
    printf("clock %llu ms; tick counts %u then %u (%u ms later): %s, %s\n",
           static_cast<unsigned long long>(before), first, second, elapsed,
           wrapped ? "wrapped" : "NOT the clock modulo 2^32", counting ? "counting" : "NOT counting");
    return wrapped && counting ? 0 : 1;
}
