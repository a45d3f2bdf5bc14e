// A host program with its own clock_gettime, as faketime or a test harness interposes one: the
// module, loaded with dlopen, must read its clocks through it, so both of its sources follow the
// program's clock exactly. Prints each finding; exits 0 only when all of them hold.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "HighSpeedTimerPlugin.h"
#include "HostProgram.h"
#include "Zem_HighSpeedTimer.h"

namespace hst_own_clock {  // named: see HostProgram.h

// The program's clocks, in nanoseconds; every other clock is the system's.
long long g_monotonic = 100'000'000'000;         // 100 s
long long g_monotonicCoarse = 5'000'000'000'000;  // 5000 s
int g_reads = 0;

bool g_allHeld = true;
void Expect(const char* what, double got, double expected) {
    const bool held = got == expected;
    g_allHeld = g_allHeld && held;
    std::printf("%s: %.17g (%s %.17g)\n", what, got, held ? "as" : "NOT as", expected);
}

}  // namespace hst_own_clock

using namespace hst_own_clock;

// Exported from the program (see CMakeLists.txt), so the module's calls bind here before libc.
extern "C" int clock_gettime(clockid_t clock, timespec* now) {
    long long nanoseconds;
    if (clock == CLOCK_MONOTONIC) {
        nanoseconds = g_monotonic;
    } else if (clock == CLOCK_MONOTONIC_COARSE) {
        nanoseconds = g_monotonicCoarse;
    } else {
        return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
    }
    ++g_reads;
    now->tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    now->tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    return 0;
}

int main() {
    ModuleHandle module = OpenModule(DefaultModulePath());
    InitDllFunction initDll =
        module != nullptr ? reinterpret_cast<InitDllFunction>(FindModuleEntry(module, "InitDLL")) : nullptr;
    if (initDll == nullptr) {
        std::printf("cannot load the module: %s\n", LastModuleError());
        return 1;
    }
    auto* timer = static_cast<Zem_HighSpeedTimer*>(initDll());
    if (timer == nullptr) {
        std::printf("InitDLL gave no channel\n");
        return 1;
    }
    // The counter is CLOCK_MONOTONIC in 100-ns units, the tick count CLOCK_MONOTONIC_COARSE in ms.
    g_monotonic += 250'000'000;  // 0.25 s
    Expect("counter: GetTick after 0.25 s of the program's clock", timer->GetTick(), 0.25);
    Expect("counter: GetUndevidedTime at 100.25 s", timer->GetUndevidedTime(), 1'002'500'000.0);
    timer->SetUseFastTimer(true);
    g_monotonicCoarse += 40'000'000;  // 40 ms
    Expect("tick count: GetGoodTick after 40 ms of the program's clock", timer->GetGoodTick(), 40.0);
    delete static_cast<Kro_Channel*>(timer);
    CloseModule(module);
    std::printf("%d readings of the program's clock\n", g_reads);
    g_allHeld = g_allHeld && g_reads > 0;
    std::printf(g_allHeld ? "the module follows the program's clock_gettime\n"
                          : "the module does NOT follow the program's clock_gettime\n");
    return g_allHeld ? 0 : 1;
}
