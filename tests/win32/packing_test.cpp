// A client whose own headers leave 4-byte packing in force when it includes the SDK header. The
// header fixes its own packing, so the client still agrees with the DLL on the object's size and
// on where a derived class finds the fields. (A compiler option such as clang's -fpack-struct=4,
// what clang-cl makes of /Zp4, overrides that pragma; the header's layout checks refuse it.)
// 4-byte packing stays in force for the whole file, the client's own classes included.
#pragma pack(4)
#include "Zem_HighSpeedTimer.h"

#include <stddef.h>
#include <stdint.h>

#include "PlacementNew.h"
#include "WinCheck.h"
#include "WindowsTiming.h"

namespace {

struct FourPacked {
    char c;
    double d;
};

// A derived class's view of the fields, compiled with the client's packing.
class FieldView : public Zem_HighSpeedTimer {
public:
    static double FrequencyOf(const Zem_HighSpeedTimer& t) { return t.*(&FieldView::Frequency); }
    static double TimeCountOf(const Zem_HighSpeedTimer& t) { return t.*(&FieldView::TimeCount); }
    static bool UseFastTimerOf(const Zem_HighSpeedTimer& t) { return t.*(&FieldView::UseFastTimer); }
};

constexpr unsigned char kGuard = 0xCC;

}  // namespace

int main() {
    CHECK(offsetof(FourPacked, d) == 4);  // the client's packing really was 4 outside the header
    CHECK(sizeof(Zem_HighSpeedTimer) == 88);

    // The DLL's constructor must stay inside the client's idea of the object.
    alignas(8) unsigned char block[sizeof(Zem_HighSpeedTimer) + 16];
    for (unsigned char& byte : block) {
        byte = kGuard;
    }
    Zem_HighSpeedTimer* timer = new (block) Zem_HighSpeedTimer();
    bool tailUntouched = true;
    for (size_t i = sizeof(Zem_HighSpeedTimer); i < sizeof block; ++i) {
        tailUntouched = tailUntouched && block[i] == kGuard;
    }
    CHECK(tailUntouched);

    int64_t frequency = 0;
    QueryPerformanceFrequency(&frequency);
    CHECK(frequency > 0 && FieldView::FrequencyOf(*timer) == static_cast<double>(frequency));
    CHECK(FieldView::FrequencyOf(*timer) == timer->GetFreqency());
    timer->SyncTime(2.0);
    CHECK(FieldView::TimeCountOf(*timer) == 2.0 * timer->GetFreqency());
    timer->SetUseFastTimer(true);
    CHECK(FieldView::UseFastTimerOf(*timer));
    timer->~Zem_HighSpeedTimer();
    return FinishChecks();
}
