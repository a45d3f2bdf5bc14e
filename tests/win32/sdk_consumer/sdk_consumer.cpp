// Another module's use of the exported class: timers created directly (stack, heap, copies,
// assignment), the entry functions through the import library, and a derived class that shows
// which calls dispatch to its overrides across the DLL boundary.
//
// It builds from the package alone: the start-up pieces come from HighSpeedTimer::ProgramStartup,
// and the two system functions it calls from that target's import libraries.
#include <HighSpeedTimer/HighSpeedTimerPlugin.h>
#include <HighSpeedTimer/Zem_HighSpeedTimer.h>

extern "C" {
__declspec(dllimport) int __cdecl printf(const char* format, ...);  // the runtime DLL's
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);  // kernel32.dll's
}

namespace consumer {

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const char* what, int line) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        printf("FAILED line %d: %s\n", line, what);
    }
}

#define CHECK(condition) Check((condition), #condition, __LINE__)

// Overrides both seams. Its GetGoodTick returns a fixed 250 counts.
class InstrumentedTimer : public Zem_HighSpeedTimer {
public:
    int resets = 0;
    int readings = 0;
    void ResetTimer() override { ++resets; }
    double GetGoodTick() override {
        ++readings;
        return 250.0;
    }
    double Last() const { return LastCount; }
};

class FieldView : public Zem_HighSpeedTimer {
public:
    static double Last(const Zem_HighSpeedTimer& t) { return t.*(&FieldView::LastCount); }
    static bool Fast(const Zem_HighSpeedTimer& t) { return t.*(&FieldView::UseFastTimer); }
};

void CheckDirectTimers() {
    Zem_HighSpeedTimer onStack;
    CHECK(onStack.GetFreqency() > 0.0);
    Sleep(5);
    CHECK(onStack.GetTick() > 0.0);

    Zem_HighSpeedTimer* onHeap = new Zem_HighSpeedTimer();
    onHeap->SetUseFastTimer(true);
    Zem_HighSpeedTimer copy(*onHeap);
    CHECK(FieldView::Fast(copy));
    CHECK(FieldView::Last(copy) == FieldView::Last(*onHeap));
    onStack = *onHeap;
    CHECK(FieldView::Fast(onStack));
    CHECK(onStack.GetFreqency() == onHeap->GetFreqency());
    Kro_Channel* asChannel = onHeap;
    delete asChannel;

    CHECK(GetType() != nullptr && GetType()->TypeNumberB == 1);
    Kro_Channel* created = InitDLL();
    CHECK(created != nullptr);
    delete created;
}

void CheckDispatchAcrossTheBoundary() {
    InstrumentedTimer timer;
    CHECK(timer.resets == 0);        // construction ran the timer's own ResetTimer...
    CHECK(timer.Last() != 0.0);      // ...which took a real counter reading
    timer.SetUseFastTimer(true);
    CHECK(timer.resets == 1);        // SetUseFastTimer dispatches to the override
    timer.SetUseFastTimer(false);
    CHECK(timer.resets == 2);

    const double frequency = timer.GetFreqency();
    CHECK(timer.GetTick() == 250.0 / frequency);
    CHECK(timer.GetTime() == 250.0 / frequency);
    CHECK(!timer.GetIfTimeHasPassed(1.0));
    CHECK(timer.readings == 3);      // all three readers took the override's reading
    Zem_HighSpeedTimer* base = &timer;
    CHECK(base->GetTime() == 500.0 / frequency);
    CHECK(timer.readings == 4);
}

}  // namespace consumer

int main() {
    consumer::CheckDirectTimers();
    consumer::CheckDispatchAcrossTheBoundary();
    printf("%d passed, %d failed\n", consumer::g_passed, consumer::g_failed);
    return consumer::g_failed == 0 && consumer::g_passed > 0 ? 0 : 1;
}
