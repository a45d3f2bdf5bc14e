// The side-by-side comparison elsewhere than on Windows: the files are checked, but running the
// two modules needs Windows.
#include "CompareSession.h"
#include "HostProgram.h"

#include <time.h>

uint64_t FreshSeed() { return static_cast<uint64_t>(time(nullptr)) % 1000000u; }

int CompareModules(const char* ourModule, const char* otherModule, const char*, uint64_t seed, int sessions) {
    printf("compare  seed %llu, %d sessions\n", static_cast<unsigned long long>(seed), sessions);
    if (!CheckClockImports(ourModule, "this module") || !CheckClockImports(otherModule, "the other module")) {
        printf("verdict: cannot tell: a clock cannot be scripted\n");
        return 1;
    }
    printf("NOTE     compare: not run natively: running the two modules needs Windows; run hst_check.exe there\n");
    printf("verdict: cannot tell: the side-by-side run needs Windows\n");
    return 1;
}

int SessionChildMain(int, char**) {
    printf("hst_check: the session child runs on Windows only\n");
    return 2;
}
