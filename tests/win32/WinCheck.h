// A tiny check helper for the Windows test programs, which run without a C++ standard library.
// Each program ends with FinishChecks(), which prints the closing "N passed, N failed" line.
#pragma once

#include "HostProgram.h"

struct CheckTally {
    int passed;
    int failed;
};

inline CheckTally g_checkTally = {0, 0};

inline bool CheckResult(bool ok, const char* what, const char* file, int line) {
    if (ok) {
        ++g_checkTally.passed;
    } else {
        ++g_checkTally.failed;
        printf("FAILED %s:%d: %s\n", file, line, what);
    }
    return ok;
}

#define CHECK(condition) CheckResult((condition), #condition, __FILE__, __LINE__)

inline int FinishChecks() {
    printf("%d passed, %d failed\n", g_checkTally.passed, g_checkTally.failed);
    return g_checkTally.failed == 0 && g_checkTally.passed > 0 ? 0 : 1;
}
