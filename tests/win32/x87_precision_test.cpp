// The running clock stays an exact IEEE double even when the host has set the x87 unit to 24-bit
// precision, as 3D APIs commonly leave it: the module computes with SSE2, never on the x87 stack.
#include <stdint.h>

#include "HostProgram.h"
#include "WinCheck.h"
#include "Zem_HighSpeedTimer.h"

namespace {

constexpr double kStep = 166'667.0;  // counts per frame: a 60 Hz frame of a 10 MHz counter
constexpr int kFrames = 1000;

class FixedStepTimer : public Zem_HighSpeedTimer {
public:
    double GetGoodTick() override { return kStep; }
};

uint16_t ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void SetControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

// What the same sum gives when computed on the x87 unit at its current precision.
double X87Sum(double start, double step, int count) {
    double value = start;
    for (int i = 0; i < count; ++i) {
        __asm__ volatile("fldl %1\n\tfaddl %2\n\tfstpl %0" : "=m"(value) : "m"(value), "m"(step));
    }
    return value;
}

}  // namespace

int main() {
    const uint16_t saved = ControlWord();
    const uint16_t single = static_cast<uint16_t>(saved & ~0x0300u);  // precision control: 24 bits

    FixedStepTimer timer;
    const double frequency = timer.GetFreqency();
    CHECK(frequency > 0.0);

    SetControlWord(single);
    timer.SyncTime(3600.0);
    double expected = frequency * 3600.0;  // the same operations, in SSE2 doubles
    bool exact = true;
    double last = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        last = timer.GetTime();
        expected += kStep;
        exact = exact && last == expected / frequency;
    }
    const double x87 = X87Sum(frequency * 3600.0, kStep, kFrames);
    const uint16_t during = ControlWord();
    SetControlWord(saved);

    CHECK((during & 0x0300u) == 0);  // the module left the host's setting alone
    CHECK(exact);
    printf("  after %d frames from one hour: clock %.9f s, exact %.9f s; the x87 at 24 bits would say %.9f s\n",
           kFrames, last, expected / frequency, x87 / frequency);
    CHECK(x87 != expected);  // the setting is in force, so the check above could fail
    return FinishChecks();
}
