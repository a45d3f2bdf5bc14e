// Heap arrays of timers must not compile, for the class and for classes derived from it; every
// other way of holding timers must. HST_HEAP_ARRAY selects the array that the build must refuse
// (0: none, so this file is the control that compiles).
#include "Zem_HighSpeedTimer.h"

namespace {

class DerivedTimer : public Zem_HighSpeedTimer {};

}  // namespace

double UseTimers() {
    Zem_HighSpeedTimer onStack[2];
    DerivedTimer derivedOnStack[2];
    Zem_HighSpeedTimer* single = new Zem_HighSpeedTimer();
    const double sum = onStack[0].GetFreqency() + derivedOnStack[1].GetFreqency() + single->GetFreqency();
    delete single;
#if HST_HEAP_ARRAY == 1
    delete[] new Zem_HighSpeedTimer[3];
#elif HST_HEAP_ARRAY == 2
    delete[] new DerivedTimer[3];
#endif
    return sum;
}
