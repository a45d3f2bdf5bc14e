// The Windows benchmark: the timer's operations on a channel from the loaded DLL, called through
// raw virtual table slots as the engine calls them, beside raw QueryPerformanceCounter and
// GetTickCount calls and the floor of each reading operation (the same work written inline), also
// behind one out-of-line __thiscall call through a table, as any reading through the engine's
// virtual table costs before the timer does anything: the virtual floor.
// Each is timed over a batch of calls; batches of all operations are interleaved in rounds so that
// drift of the machine's speed hits them alike; the median batch is reported.
//   hst_win32_bench [calls-per-batch] [rounds]
#include <stdint.h>

#include "HostProgram.h"
#include "RawChannel.h"
#include "WindowsTiming.h"
#include "InlineFloor.h"

namespace {

volatile double g_sinkDouble;
// Arguments come from memory, as a host passes a computed time: a constant would be pushed as two
// 32-bit halves, which the callee's 64-bit load cannot take from the store buffer (a stall of
// several ns that says nothing about the module).
volatile double g_interval = 1e9;
volatile double g_syncTime = 12.5;
volatile bool g_sinkBool;

void* g_channel[2];  // [0]: high-resolution mode, [1]: fast-timer mode

void** Vtable(void* channel) { return *static_cast<void***>(channel); }

template <Slot slot>
void CallDouble(int fast, int calls) {
    void* channel = g_channel[fast];
    DoubleOperation op = reinterpret_cast<DoubleOperation>(Vtable(channel)[slot]);
    for (int i = 0; i < calls; ++i) {
        g_sinkDouble = op(channel);
    }
}

void CallPassed(int fast, int calls) {
    void* channel = g_channel[fast];
    IntervalTest op = reinterpret_cast<IntervalTest>(Vtable(channel)[kGetIfTimeHasPassed]);
    for (int i = 0; i < calls; ++i) {
        g_sinkBool = op(channel, g_interval);
    }
}

void CallSync(int fast, int calls) {
    void* channel = g_channel[fast];
    DoubleSetter op = reinterpret_cast<DoubleSetter>(Vtable(channel)[kSyncTime]);
    for (int i = 0; i < calls; ++i) {
        op(channel, g_syncTime);
    }
}

// ---- floors ---------------------------------------------------------------------------------

FloorState g_floor = {0, 0, 0, 1e7};

void FloorGoodTick(int fast, int calls) {
    for (int i = 0; i < calls; ++i) g_sinkDouble = FloorReading(fast != 0, g_floor);
}
void FloorTick(int fast, int calls) {
    for (int i = 0; i < calls; ++i) g_sinkDouble = FloorReading(fast != 0, g_floor) / g_floor.frequency;
}
void FloorTime(int fast, int calls) {
    for (int i = 0; i < calls; ++i) {
        const double elapsed = FloorReading(fast != 0, g_floor);
        g_floor.timeCount += elapsed;
        g_sinkDouble = fast ? g_floor.timeCount : g_floor.timeCount / g_floor.frequency;
    }
}
void FloorPassed(int fast, int calls) {
    for (int i = 0; i < calls; ++i) {
        const double elapsed = FloorReading(fast != 0, g_floor);
        g_floor.passedCount += elapsed;
        bool passed = false;
        if (g_floor.passedCount / g_floor.frequency > g_interval) {
            g_floor.passedCount = 0.0;
            passed = true;
        }
        g_sinkBool = passed;
    }
}

// The virtual floor: the floors' work in out-of-line __thiscall functions on an object whose first
// word points at their table, called as the channel's operations are called below.
struct VirtualFloorObject {
    void** vtable;
    FloorState state;
    int fast;
};
__attribute__((noinline)) double __thiscall VirtualGoodTick(VirtualFloorObject* self) {
    return FloorReading(self->fast != 0, self->state);
}
__attribute__((noinline)) double __thiscall VirtualTick(VirtualFloorObject* self) {
    return FloorReading(self->fast != 0, self->state) / self->state.frequency;
}
__attribute__((noinline)) double __thiscall VirtualTime(VirtualFloorObject* self) {
    FloorState& s = self->state;
    s.timeCount += FloorReading(self->fast != 0, s);
    return self->fast ? s.timeCount : s.timeCount / s.frequency;
}
__attribute__((noinline)) bool __thiscall VirtualPassed(VirtualFloorObject* self, double interval) {
    FloorState& s = self->state;
    s.passedCount += FloorReading(self->fast != 0, s);
    if (s.passedCount / s.frequency > interval) {
        s.passedCount = 0.0;
        return true;
    }
    return false;
}
enum VirtualFloorSlot { kVirtualGoodTick, kVirtualTick, kVirtualTime, kVirtualPassed, kVirtualSlots };
void* g_virtualFloorTable[kVirtualSlots];
VirtualFloorObject g_virtualFloor[2];  // [0]: high-resolution mode, [1]: fast-timer mode

void SetUpVirtualFloors() {
    g_virtualFloorTable[kVirtualGoodTick] = reinterpret_cast<void*>(&VirtualGoodTick);
    g_virtualFloorTable[kVirtualTick] = reinterpret_cast<void*>(&VirtualTick);
    g_virtualFloorTable[kVirtualTime] = reinterpret_cast<void*>(&VirtualTime);
    g_virtualFloorTable[kVirtualPassed] = reinterpret_cast<void*>(&VirtualPassed);
    for (int fast = 0; fast < 2; ++fast) {
        g_virtualFloor[fast] = VirtualFloorObject{g_virtualFloorTable, {0, 0, 0, 1e7}, fast};
    }
}

// The table's entry is loaded as the channel's slot is: once, from a table the compiler cannot
// see into, so the call stays indirect and out of line.
template <VirtualFloorSlot slot>
void VirtualFloorDouble(int fast, int calls) {
    void* object = &g_virtualFloor[fast];
    void** table = g_virtualFloor[fast].vtable;
    __asm__("" : "+r"(table));
    DoubleOperation op = reinterpret_cast<DoubleOperation>(table[slot]);
    for (int i = 0; i < calls; ++i) {
        g_sinkDouble = op(object);
    }
}
void VirtualFloorPassed(int fast, int calls) {
    void* object = &g_virtualFloor[fast];
    void** table = g_virtualFloor[fast].vtable;
    __asm__("" : "+r"(table));
    IntervalTest op = reinterpret_cast<IntervalTest>(table[kVirtualPassed]);
    for (int i = 0; i < calls; ++i) {
        g_sinkBool = op(object, g_interval);
    }
}

void RawCounter(int, int calls) {
    for (int i = 0; i < calls; ++i) {
        int64_t counter;
        QueryPerformanceCounter(&counter);
        g_sinkDouble = static_cast<double>(counter);
    }
}
void RawTickCount(int, int calls) {
    for (int i = 0; i < calls; ++i) g_sinkDouble = static_cast<double>(GetTickCount());
}

struct Measurement {
    const char* name;
    int fast;
    void (*run)(int fast, int calls);
    int floorIndex;         // the row holding this operation's floor, or -1
    int virtualFloorIndex;  // the row holding its virtual floor, or -1
    double samples[64];
};

Measurement g_rows[] = {
    {"QueryPerformanceCounter (raw)", 0, RawCounter, -1, -1, {}},
    {"GetTickCount (raw)", 1, RawTickCount, -1, -1, {}},
    {"floor GetGoodTick", 0, FloorGoodTick, -1, -1, {}},
    {"floor GetGoodTick", 1, FloorGoodTick, -1, -1, {}},
    {"floor GetTick", 0, FloorTick, -1, -1, {}},
    {"floor GetTick", 1, FloorTick, -1, -1, {}},
    {"floor GetTime", 0, FloorTime, -1, -1, {}},
    {"floor GetTime", 1, FloorTime, -1, -1, {}},
    {"floor GetIfTimeHasPassed", 0, FloorPassed, -1, -1, {}},
    {"floor GetIfTimeHasPassed", 1, FloorPassed, -1, -1, {}},
    {"floor GetGoodTick, virtual", 0, VirtualFloorDouble<kVirtualGoodTick>, -1, -1, {}},
    {"floor GetGoodTick, virtual", 1, VirtualFloorDouble<kVirtualGoodTick>, -1, -1, {}},
    {"floor GetTick, virtual", 0, VirtualFloorDouble<kVirtualTick>, -1, -1, {}},
    {"floor GetTick, virtual", 1, VirtualFloorDouble<kVirtualTick>, -1, -1, {}},
    {"floor GetTime, virtual", 0, VirtualFloorDouble<kVirtualTime>, -1, -1, {}},
    {"floor GetTime, virtual", 1, VirtualFloorDouble<kVirtualTime>, -1, -1, {}},
    {"floor GetIfTimeHasPassed, virtual", 0, VirtualFloorPassed, -1, -1, {}},
    {"floor GetIfTimeHasPassed, virtual", 1, VirtualFloorPassed, -1, -1, {}},
    {"GetGoodTick", 0, CallDouble<kGetGoodTick>, 2, 10, {}},
    {"GetGoodTick", 1, CallDouble<kGetGoodTick>, 3, 11, {}},
    {"GetTick", 0, CallDouble<kGetTick>, 4, 12, {}},
    {"GetTick", 1, CallDouble<kGetTick>, 5, 13, {}},
    {"GetTime", 0, CallDouble<kGetTime>, 6, 14, {}},
    {"GetTime", 1, CallDouble<kGetTime>, 7, 15, {}},
    {"GetIfTimeHasPassed", 0, CallPassed, 8, 16, {}},
    {"GetIfTimeHasPassed", 1, CallPassed, 9, 17, {}},
    {"SyncTime", 0, CallSync, -1, -1, {}},
    {"GetUndevidedTime", 0, CallDouble<kGetUndevidedTime>, -1, -1, {}},
    {"GetFreqency", 0, CallDouble<kGetFreqency>, -1, -1, {}},
};
constexpr int kRows = sizeof g_rows / sizeof g_rows[0];

double Median(double* values, int count) {
    for (int i = 1; i < count; ++i) {  // insertion sort: a few dozen samples
        const double v = values[i];
        int j = i - 1;
        for (; j >= 0 && values[j] > v; --j) values[j + 1] = values[j];
        values[j + 1] = v;
    }
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2.0;
}

// The goals against the virtual floor, reported and never enforced: high-resolution readers
// within a ratio of it, fast-timer readers within a few ns.
constexpr double kGoalRatioHighResolution = 1.03;
constexpr double kGoalNsFastTimer = 1.5;

int ParseCount(const char* text, int fallback, int maximum) {
    char* end = nullptr;
    const double value = strtod(text, &end);
    return end != text && value >= 1 && value <= maximum ? static_cast<int>(value) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? ParseCount(argv[1], 200000, 100000000) : 200000;
    const int rounds = argc > 2 ? ParseCount(argv[2], 15, 64) : 15;

    void* module = OpenModule(ModuleFileName());
    EntryFunction initDll = module ? reinterpret_cast<EntryFunction>(FindModuleEntry(module, "InitDLL")) : nullptr;
    if (initDll == nullptr) {
        printf("cannot load the module: %s\n", LastModuleError());
        return 1;
    }
    for (int fast = 0; fast < 2; ++fast) {
        g_channel[fast] = initDll();
        reinterpret_cast<BoolSetter>(Vtable(g_channel[fast])[kSetUseFastTimer])(g_channel[fast], fast != 0);
    }
    int64_t frequency = 0;
    QueryPerformanceFrequency(&frequency);
    SetUpVirtualFloors();

    for (int round = 0; round < rounds; ++round) {
        for (int r = 0; r < kRows; ++r) {
            Measurement& m = g_rows[(r + round) % kRows];  // a different order each round
            m.run(m.fast, calls / 10);                      // warm up
            int64_t start = 0, end = 0;
            QueryPerformanceCounter(&start);
            m.run(m.fast, calls);
            QueryPerformanceCounter(&end);
            m.samples[round] = static_cast<double>(end - start) * 1e9 / static_cast<double>(frequency) / calls;
        }
    }

    double median[kRows];
    for (int r = 0; r < kRows; ++r) median[r] = Median(g_rows[r].samples, rounds);
    printf("median of %d rounds of %d calls, ns per call\n", rounds, calls);
    printf("| operation | mode | ns per call | floor ns | vs floor | virtual floor ns | vs virtual floor | goal "
           "| vs raw read |\n|---|---|---:|---:|---:|---:|---:|---|---:|\n");
    int goals = 0;
    int goalsMet = 0;
    for (int r = 0; r < kRows; ++r) {
        const Measurement& m = g_rows[r];
        if (m.name[0] == 'f') continue;  // floors are shown beside their operations
        const char* mode = m.fast ? "fast-timer" : "high-resolution";
        const double raw = median[m.fast ? 1 : 0];
        if (m.floorIndex >= 0) {
            const double floor = median[m.floorIndex];
            const double virtualFloor = median[m.virtualFloorIndex];
            const double ratio = median[r] / virtualFloor;
            const double difference = median[r] - virtualFloor;
            const bool met = m.fast ? difference <= kGoalNsFastTimer : ratio <= kGoalRatioHighResolution;
            ++goals;
            goalsMet += met;
            printf("| `%s` | %s | %.2f | %.2f | %.3f (%+.2f ns) | %.2f | %.3f (%+.2f ns) | ", m.name, mode,
                   median[r], floor, median[r] / floor, median[r] - floor, virtualFloor, ratio, difference);
            if (m.fast) {
                printf("within %.1f ns: %s", kGoalNsFastTimer, met ? "met" : "NOT met");
            } else {
                printf("within %.2f: %s", kGoalRatioHighResolution, met ? "met" : "NOT met");
            }
            printf(" | %.3f |\n", median[r] / raw);
        } else {
            printf("| `%s` | %s | %.2f | | | | | | %.3f |\n", m.name, mode, median[r], median[r] / raw);
        }
    }
    printf("\nGoals against the virtual floor met: %d of %d (high-resolution: ratio within %.2f; fast-timer: "
           "within %.1f ns)\n", goalsMet, goals, kGoalRatioHighResolution, kGoalNsFastTimer);

    for (int fast = 0; fast < 2; ++fast) {
        reinterpret_cast<DeletingDestructor>(Vtable(g_channel[fast])[0])(g_channel[fast], 1);
    }
    CloseModule(module);
    return 0;
}
