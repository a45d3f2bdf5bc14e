// The sessions of the side-by-side comparison: how they are made from a seed, and how their steps
// read. The same code on every system, so that a seed makes the same sessions everywhere.
#include "CompareSession.h"

#include "EngineCheck.h"
#include "HostProgram.h"


const FieldPlace kFields[kFieldCount] = {
    {"LastCount", 0x00, 8}, {"PassedCount", 0x08, 8}, {"TimeCount", 0x10, 8}, {"UseFastTimer", 0x18, 1},
    {"Frequency", 0x20, 8},
};

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_compare_session {

constexpr int64_t kFrequencies[] = {1, 1000, 3579545, 10000000, 12884901895LL /* above 2^32 */};
constexpr int64_t kCounterStarts[] = {0, 1000000, 9007199254740892LL /* near 2^53 */,
                                      4611686018427387904LL /* 2^62 */, -1000};
constexpr uint32_t kTickStarts[] = {0, 1000, 2147483600u, 4294967000u, 4294967290u};

double FromBits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// Intervals and times at the edges, and ordinary ones a game would use.
double EdgeValue(Random& random) {
    static const uint64_t kEdges[] = {
        0x0000000000000000ull,  // 0
        0x8000000000000000ull,  // -0
        0x0000000000000001ull,  // the smallest subnormal
        0x0010000000000000ull,  // the smallest normal
        0x7FEFFFFFFFFFFFFFull,  // the largest finite
        0xFFEFFFFFFFFFFFFFull,  // its negative
        0x7FF8000000000000ull,  // NaN
        0xFFF8000000000123ull,  // NaN with another sign and payload
        0x7FF0000000000000ull,  // +infinity
        0xFFF0000000000000ull,  // -infinity
    };
    static const double kOrdinary[] = {0.5, 1.0, 1.0 / 60.0, 0.1, 0.001, 3600.0, -1.0, 1e-9, 1e12};
    if (random.Below(2) == 0) {
        return FromBits(kEdges[random.Below(sizeof kEdges / sizeof kEdges[0])]);
    }
    return kOrdinary[random.Below(sizeof kOrdinary / sizeof kOrdinary[0])];
}

int LiveTimer(Random& random, const bool* live) {
    int choices[kMaxTimers];
    int count = 0;
    for (int i = 0; i < kMaxTimers; ++i) {
        if (live[i]) {
            choices[count++] = i;
        }
    }
    return count == 0 ? -1 : choices[random.Below(static_cast<uint32_t>(count))];
}

int FreeTimer(const bool* live) {
    for (int i = 0; i < kMaxTimers; ++i) {
        if (!live[i]) {
            return i;
        }
    }
    return -1;
}

int LiveCount(const bool* live) {
    int count = 0;
    for (int i = 0; i < kMaxTimers; ++i) {
        count += live[i] ? 1 : 0;
    }
    return count;
}

Step MakeStep(uint8_t kind, int target) {
    Step step = {};
    step.kind = kind;
    step.target = static_cast<uint8_t>(target);
    return step;
}

void Append(Session* session, const Step& step) {
    if (session->count < kMaxSteps) {
        session->steps[session->count++] = step;
    }
}

// A clock step: steady, a jump ahead, standing still, going back, or near and across the wraps.
Step ClockStep(Random& random, ClockState* clock) {
    Step step = {};
    const uint32_t what = random.Below(14);
    // In doubles: a 64-bit division would need a runtime helper that images here do not link.
    const double frequency = static_cast<double>(clock->frequency);
    const int64_t frame = frequency >= 60.0 ? static_cast<int64_t>(frequency / 60.0) : 1;
    const int64_t tenth = static_cast<int64_t>(frequency / 10.0);
    if (what < 4) {
        step.kind = kSetCounter;
        const int64_t moves[] = {frame, clock->frequency * 3600, 0, -tenth - 1};
        step.value = clock->counter + moves[what];
        clock->counter = step.value;
    } else if (what < 10) {
        step.kind = kSetTickCount;
        const uint32_t moves[] = {16u, 3600000u, 0u, static_cast<uint32_t>(-100), 0u, 0u};
        uint32_t ticks = clock->tickCount + moves[what - 4];
        if (what == 8) {
            ticks = 4294967290u + random.Below(6);  // just before the wrap
        } else if (what == 9) {
            ticks = clock->tickCount + 10 + random.Below(30);  // across it when it was near
        }
        step.value = ticks;
        clock->tickCount = ticks;
    } else if (what < 13) {
        step.kind = kCounterFails;
        step.flag = clock->fails ? 0 : 1;
        clock->fails = !clock->fails;
    } else {
        step.kind = kSetFrequency;
        step.value = kFrequencies[random.Below(sizeof kFrequencies / sizeof kFrequencies[0])];
        clock->frequency = step.value;
    }
    return step;
}

Step VirtualStep(Random& random, int target) {
    Step step = MakeStep(kVirtual, target);
    step.slot = static_cast<uint8_t>(kSlotGetTick + random.Below(9));
    if (step.slot == kSlotSyncTime || step.slot == kSlotGetIfTimeHasPassed) {
        step.argument = EdgeValue(random);
    }
    if (step.slot == kSlotSetUseFastTimer) {
        step.flag = static_cast<uint8_t>(random.Below(2));
    }
    return step;
}

const char* const kSlotNames[] = {"GetTick", "GetGoodTick", "GetTime", "SyncTime", "SetUseFastTimer",
                                  "GetIfTimeHasPassed", "ResetTimer", "GetUndevidedTime", "GetFreqency"};

}  // namespace hst_compare_session

using namespace hst_compare_session;

uint64_t Random::Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t Random::Below(uint32_t bound) { return static_cast<uint32_t>((Next() >> 32) % bound); }

bool IsClockStep(const Step& step) { return step.kind <= kSetTickCount; }

void MakeSession(uint64_t seed, uint32_t number, Session* session) {
    Random random = {seed ^ (0xD1B54A32D192ED03ull * (number + 1))};
    *session = Session{};
    session->start.number = number;
    session->start.frequency = kFrequencies[random.Below(sizeof kFrequencies / sizeof kFrequencies[0])];
    session->start.counter = kCounterStarts[random.Below(sizeof kCounterStarts / sizeof kCounterStarts[0])];
    session->start.tickCount = kTickStarts[random.Below(sizeof kTickStarts / sizeof kTickStarts[0])];
    ClockState clock;
    StartClock(session->start, &clock);

    bool live[kMaxTimers] = {};
    Append(session, MakeStep(random.Below(4) == 0 ? kConstruct : kInitDll, 0));
    live[0] = true;
    const int length = 16 + static_cast<int>(random.Below(48));
    while (session->count < length) {
        const uint32_t what = random.Below(100);
        const int target = LiveTimer(random, live);
        if (what < 30) {
            Append(session, ClockStep(random, &clock));
        } else if (what < 78 && target >= 0) {
            Append(session, VirtualStep(random, target));
        } else if (what < 85 && FreeTimer(live) >= 0) {
            const int made = FreeTimer(live);
            const uint32_t how = target >= 0 ? random.Below(3) : random.Below(2);
            Step step = MakeStep(how == 0 ? kInitDll : how == 1 ? kConstruct : kCopyConstruct, made);
            step.source = static_cast<uint8_t>(target >= 0 ? target : 0);
            Append(session, step);
            live[made] = true;
        } else if (what < 92 && target >= 0) {
            Step step = MakeStep(kAssign, target);
            step.source = static_cast<uint8_t>(LiveTimer(random, live));  // itself, sometimes
            Append(session, step);
        } else if (what < 95 && LiveCount(live) > 1) {
            Append(session, MakeStep(kDelete, target));
            live[target] = false;
        } else if (what < 98) {
            Append(session, MakeStep(kGetType, 0));
        }
    }
    for (int i = 0; i < kMaxTimers; ++i) {
        if (live[i]) {
            Append(session, MakeStep(kDelete, i));
        }
    }
}

void StartClock(const SessionStart& start, ClockState* clock) {
    clock->counter = start.counter;
    clock->frequency = start.frequency;
    clock->tickCount = start.tickCount;
    clock->fails = false;
}

void AppendText(char* text, size_t size, const char* more) {
    const size_t used = strlen(text);
    size_t i = 0;
    for (; more[i] != '\0' && used + i + 1 < size; ++i) {
        text[used + i] = more[i];
    }
    text[used + i] = '\0';
}

void FormatDouble(double value, char* text, size_t size) {
    if (value != value) {
        AppendText(text, size, "nan");
        return;
    }
    if (value == 1.0 / 0.0 || value == -1.0 / 0.0) {
        AppendText(text, size, value > 0 ? "inf" : "-inf");
        return;
    }
    char number[40];
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    if (value == 0.0) {
        sprintf(number, "%s", (bits >> 63) != 0 ? "-0" : "0");
    } else {
        // The shortest of 15 or 17 digits that reads back as the same double.
        sprintf(number, "%.15g", value);
        if (strtod(number, nullptr) != value) {
            sprintf(number, "%.17g", value);
        }
    }
    AppendText(text, size, number);
}

const char* StepOperation(const Step& step) {
    switch (step.kind) {
    case kInitDll: return "InitDLL";
    case kConstruct: return "the default constructor";
    case kCopyConstruct: return "the copy constructor";
    case kAssign: return "the assignment";
    case kDelete: return "deletion through slot 0";
    case kGetType: return "GetType";
    case kVirtual:
        return step.slot >= kSlotGetTick && step.slot <= kSlotGetFreqency ? kSlotNames[step.slot - kSlotGetTick] : "a slot";
    default: return "the clock";
    }
}

ResultType StepResultType(const Step& step) {
    if (step.kind == kInitDll) {
        return kPointerResult;
    }
    if (step.kind != kVirtual) {
        return kNoResult;
    }
    switch (step.slot) {
    case kSlotSyncTime:
    case kSlotSetUseFastTimer:
    case kSlotResetTimer: return kNoResult;
    case kSlotGetIfTimeHasPassed: return kBoolResult;
    default: return kDoubleResult;
    }
}

void DescribeStep(const Step& step, ClockState* clock, char* text, size_t size) {
    char part[160];
    const char name = static_cast<char>('a' + step.target);
    const char source = static_cast<char>('a' + step.source);
    switch (step.kind) {
    case kSetCounter:
        sprintf(part, "counter %lld -> %lld", static_cast<long long>(clock->counter), static_cast<long long>(step.value));
        clock->counter = step.value;
        break;
    case kCounterFails:
        sprintf(part, "%s", step.flag != 0 ? "QueryPerformanceCounter fails" : "QueryPerformanceCounter works again");
        clock->fails = step.flag != 0;
        break;
    case kSetFrequency:
        sprintf(part, "frequency %lld -> %lld", static_cast<long long>(clock->frequency), static_cast<long long>(step.value));
        clock->frequency = step.value;
        break;
    case kSetTickCount:
        sprintf(part, "tick count %lu -> %lu", static_cast<unsigned long>(clock->tickCount),
                static_cast<unsigned long>(static_cast<uint32_t>(step.value)));
        clock->tickCount = static_cast<uint32_t>(step.value);
        break;
    case kInitDll: sprintf(part, "%c = InitDLL()", name); break;
    case kConstruct: sprintf(part, "%c = Zem_HighSpeedTimer()", name); break;
    case kCopyConstruct: sprintf(part, "%c = Zem_HighSpeedTimer(%c)", name, source); break;
    case kAssign: sprintf(part, "%c = %c (assignment)", name, source); break;
    case kDelete: sprintf(part, "delete %c", name); break;
    case kGetType: sprintf(part, "GetType()"); break;
    case kVirtual:
        sprintf(part, "%c.%s(", name, StepOperation(step));
        if (step.slot == kSlotSyncTime || step.slot == kSlotGetIfTimeHasPassed) {
            FormatDouble(step.argument, part, sizeof part);
        } else if (step.slot == kSlotSetUseFastTimer) {
            AppendText(part, sizeof part, step.flag != 0 ? "true" : "false");
        }
        AppendText(part, sizeof part, ")");
        break;
    default: sprintf(part, "?"); break;
    }
    AppendText(text, size, part);
}

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_compare_imports {

// Other ways to read the time, and ways to find one at run time.
const char* const kOtherClocks[] = {
    "timeGetTime", "timeGetSystemTime", "GetTickCount64", "QueryUnbiasedInterruptTime",
    "QueryUnbiasedInterruptTimePrecise", "QueryInterruptTime", "QueryInterruptTimePrecise",
    "GetSystemTimeAsFileTime", "GetSystemTimePreciseAsFileTime", "GetSystemTime", "GetLocalTime",
    "NtQueryPerformanceCounter", "RtlQueryPerformanceCounter", "RtlQueryPerformanceFrequency",
    "NtQuerySystemTime", "NtGetTickCount", "RtlGetSystemTimePrecise", "GetProcessTimes", "GetThreadTimes",
    "QueryThreadCycleTime", "QueryProcessCycleTime", "clock", "time", "_time32", "_time64", "_ftime",
    "_ftime32", "_ftime64", "GetProcAddress", "LdrGetProcedureAddress",
};

struct ClockImports {
    char* why;
    size_t size;
    bool scriptable;
};

bool IsKernel32(const char* dll) {
    const char* name = "kernel32.dll";
    for (; *dll != '\0' && *name != '\0'; ++dll, ++name) {
        const char c = (*dll >= 'A' && *dll <= 'Z') ? static_cast<char>(*dll - 'A' + 'a') : *dll;
        if (c != *name) {
            return false;
        }
    }
    return *dll == *name;
}

bool CheckClockImport(void* context, const char* dll, const char* name, uint16_t ordinal) {
    auto* imports = static_cast<ClockImports*>(context);
    if (name == nullptr) {
        if (!IsKernel32(dll)) {
            return true;
        }
        char text[64];
        sprintf(text, "ordinal %u", static_cast<unsigned>(ordinal));
        imports->why[0] = '\0';
        AppendText(imports->why, imports->size, dll);
        AppendText(imports->why, imports->size, " by ");
        AppendText(imports->why, imports->size, text);
        imports->scriptable = false;
        return false;
    }
    for (const char* clock : kOtherClocks) {
        if (strcmp(name, clock) == 0) {
            imports->why[0] = '\0';
            AppendText(imports->why, imports->size, dll);
            AppendText(imports->why, imports->size, "!");
            AppendText(imports->why, imports->size, name);
            imports->scriptable = false;
            return false;
        }
    }
    return true;
}

}  // namespace hst_compare_imports

bool ClockCanBeScripted(const hst::pe::Image& image, char* why, size_t size) {
    hst_compare_imports::ClockImports imports = {why, size, true};
    why[0] = '\0';
    if (image.ForEachImport([&](const hst::pe::Import& entry) {
            return hst_compare_imports::CheckClockImport(&imports, entry.dll.data(),
                                                         entry.ByOrdinal() ? nullptr : entry.name.data(), entry.ordinal);
        }) != hst::pe::Status::kOk) {
        AppendText(why, size, "an import table that cannot be read");
        return false;
    }
    return imports.scriptable;
}

bool CheckClockImports(const char* path, const char* which) {
    ImageFile file;
    char why[256];
    if (!file.Read(path) || file.Open() != hst::pe::Status::kOk) {
        printf("ERROR    compare: cannot read %s, %s\n", which, path);
        return false;
    }
    if (!ClockCanBeScripted(file.image, why, sizeof why)) {
        printf("ERROR    compare: cannot script the clock of %s: it imports %s\n", which, why);
        return false;
    }
    return true;
}
