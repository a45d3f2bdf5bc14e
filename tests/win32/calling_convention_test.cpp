// Runs the entries from a translation unit compiled with another default calling convention.
#include "WinCheck.h"

extern "C" int __cdecl CallEntriesWithAnotherDefault();

int main() {
    CHECK(CallEntriesWithAnotherDefault() == 0);
    return FinishChecks();
}
