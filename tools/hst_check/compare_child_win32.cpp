// The session child: hst_check.exe --session-child MODULE ENGINE_FOLDER, started by the comparison
// for one module. It reads the whole plan from standard input, loads the module bound to the engine
// folder's core library, points the module's clock imports at the scripted clock below, runs every
// step and writes one StepRecord per step to standard output as soon as the step is done, so that
// a crash or a hang names the step it happened in. A crash is reported by the unhandled-exception
// filter, which writes a last record with the exception code.
#include "CheckPlatform.h"
#include "CompareSession.h"
#include "HostProgram.h"
#include "ImportPatch.h"
#include "RawChannel.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, unsigned long size, unsigned long* read,
                                             void* overlapped);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void* __stdcall SetUnhandledExceptionFilter(void* filter);
__declspec(dllimport) unsigned __stdcall SetErrorMode(unsigned mode);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) int __cdecl _heapchk(void);
}

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_compare_child {

constexpr unsigned long kStdInput = static_cast<unsigned long>(-10);
constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr unsigned kNoFaultDialogs = 0x0001 | 0x0002 | 0x8000;  // SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX
constexpr int kHeapOk = -2;                                       // _HEAPOK
constexpr size_t kGuardBytes = 16;
constexpr unsigned char kGuard = 0xA5;
constexpr unsigned kCrashExit = 3;

static_assert(int{kSlotGetTick} == int{kGetTick} && int{kSlotGetFreqency} == int{kGetFreqency}, "the slots of RawChannel.h");

typedef void*(__thiscall* Constructor)(void* self);
typedef void*(__thiscall* CopyFunction)(void* self, const void* source);

// The scripted clock: what the module's three imports answer.
int64_t g_counter = 0;
int64_t g_frequency = 1;
uint32_t g_tickCount = 0;
bool g_counterFails = false;

int __stdcall ScriptedCounter(int64_t* count) {
    if (g_counterFails) {
        return 0;
    }
    *count = g_counter;
    return 1;
}
int __stdcall ScriptedFrequency(int64_t* frequency) {
    *frequency = g_frequency;
    return 1;
}
unsigned long __stdcall ScriptedTickCount() { return g_tickCount; }

struct Timer {
    void* self;
    unsigned char* storage;  // malloc'd for the exported constructors, null for InitDLL's
};

void* g_output = nullptr;
StepRecord g_record;
Timer g_timers[kMaxTimers];

void WriteAll(const void* bytes, size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        unsigned long written = 0;
        if (WriteFile(g_output, at, static_cast<unsigned long>(size), &written, nullptr) == 0 || written == 0) {
            ExitProcess(kCrashExit);
        }
        at += written;
        size -= written;
    }
}

long __stdcall OnUnhandledException(void* pointers) {
    // EXCEPTION_POINTERS: the exception record first, whose first member is the code.
    const auto* record = *static_cast<const uint32_t* const*>(pointers);
    g_record.outcome = kCrashed;
    g_record.code = record != nullptr ? *record : 0;
    WriteAll(&g_record, sizeof g_record);
    ExitProcess(kCrashExit);
    return 1;
}

unsigned short ControlWord() {
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void SetControlWord(unsigned short word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

bool GuardWhole(const Timer& timer) {
    if (timer.storage == nullptr) {
        return true;
    }
    for (size_t i = 0; i < kGuardBytes; ++i) {
        if (timer.storage[kTimerSize + i] != kGuard) {
            return false;
        }
    }
    return true;
}

unsigned char* NewStorage() {
    auto* storage = static_cast<unsigned char*>(malloc(kTimerSize + kGuardBytes));
    if (storage != nullptr) {
        memset(storage, 0, kTimerSize);
        memset(storage + kTimerSize, kGuard, kGuardBytes);
    }
    return storage;
}

void DeleteTimer(Timer* timer) {
    RawChannel channel{timer->self};
    if (timer->storage == nullptr) {
        channel.Delete();
    } else {
        // Destroyed through slot 0 without freeing: the storage is ours.
        reinterpret_cast<DeletingDestructor>(channel.vtable()[0])(timer->self, 0);
        free(timer->storage);
    }
    timer->self = nullptr;
    timer->storage = nullptr;
}

struct Exports {
    EntryFunction getType;
    EntryFunction initDll;
    Constructor construct;
    CopyFunction copy;
    CopyFunction assign;
};

// Runs one step; false when it could not run here (a timer it needs is not there, or the module
// does not export what it calls).
bool RunStep(const Exports& module, const Step& step, uint8_t* result) {
    const int target = step.target < kMaxTimers ? step.target : 0;
    const int source = step.source < kMaxTimers ? step.source : 0;
    Timer& timer = g_timers[target];
    switch (step.kind) {
    case kSetCounter: g_counter = step.value; return true;
    case kCounterFails: g_counterFails = step.flag != 0; return true;
    case kSetFrequency: g_frequency = step.value; return true;
    case kSetTickCount: g_tickCount = static_cast<uint32_t>(step.value); return true;
    case kGetType: {
        if (module.getType == nullptr) {
            return false;
        }
        const void* record = module.getType();
        result[0] = record != nullptr ? 1 : 0;
        if (record != nullptr) {
            memcpy(g_record.record, record, kRecordBytes);
        }
        return true;
    }
    case kInitDll:
        if (timer.self != nullptr || module.initDll == nullptr) {
            return false;
        }
        timer.self = module.initDll();
        result[0] = timer.self != nullptr ? 1 : 0;
        return true;
    case kConstruct:
    case kCopyConstruct: {
        const bool copy = step.kind == kCopyConstruct;
        if (timer.self != nullptr || (copy ? module.copy == nullptr || g_timers[source].self == nullptr
                                           : module.construct == nullptr)) {
            return false;
        }
        timer.storage = NewStorage();
        if (timer.storage == nullptr) {
            return false;
        }
        timer.self = timer.storage;
        if (copy) {
            module.copy(timer.self, g_timers[source].self);
        } else {
            module.construct(timer.self);
        }
        return true;
    }
    case kAssign:
        if (timer.self == nullptr || g_timers[source].self == nullptr || module.assign == nullptr) {
            return false;
        }
        result[0] = module.assign(timer.self, g_timers[source].self) == timer.self ? 1 : 0;
        return true;
    case kDelete:
        if (timer.self == nullptr) {
            return false;
        }
        DeleteTimer(&timer);
        return true;
    case kVirtual: {
        if (timer.self == nullptr || step.slot < kGetTick || step.slot > kGetFreqency) {
            return false;
        }
        RawChannel channel{timer.self};
        const Slot slot = static_cast<Slot>(step.slot);
        double value = 0.0;
        switch (slot) {
        case kSyncTime: channel.Sync(step.argument); return true;
        case kSetUseFastTimer: channel.SetFast(step.flag != 0); return true;
        case kResetTimer: channel.Reset(); return true;
        case kGetIfTimeHasPassed: result[0] = channel.Passed(step.argument) ? 1 : 0; return true;
        default: value = channel.Call(slot); break;
        }
        memcpy(result, &value, sizeof value);
        return true;
    }
    default: return false;
    }
}

void Report(uint32_t session, uint16_t step, uint8_t outcome) {
    g_record.session = session;
    g_record.step = step;
    g_record.outcome = outcome;
    WriteAll(&g_record, sizeof g_record);
}

void RunSession(const Exports& module, const Session& session, uint32_t index, unsigned short defaultControl) {
    g_counter = session.start.counter;
    g_frequency = session.start.frequency;
    g_tickCount = session.start.tickCount;
    g_counterFails = false;
    const unsigned short control =
        session.start.precision24 != 0 ? static_cast<unsigned short>(defaultControl & ~0x0300u) : defaultControl;
    for (int i = 0; i < session.count; ++i) {
        memset(&g_record, 0, sizeof g_record);
        g_record.session = index;
        g_record.step = static_cast<uint16_t>(i);
        SetControlWord(control);
        const bool ran = RunStep(module, session.steps[i], g_record.result);
        SetControlWord(defaultControl);
        uint8_t outcome = ran ? kRan : kSkipped;
        for (int t = 0; t < kMaxTimers; ++t) {
            if (!GuardWhole(g_timers[t])) {
                outcome = kStorageOverrun;
            }
            if (g_timers[t].self != nullptr) {
                g_record.timers[t].live = 1;
                memcpy(g_record.timers[t].bytes, static_cast<unsigned char*>(g_timers[t].self) + kFieldsAt,
                       kFieldsSize);
            }
        }
        if (_heapchk() != kHeapOk) {
            outcome = kHeapDamaged;
        }
        Report(index, static_cast<uint16_t>(i), outcome);
    }
    // What a shortened plan left alive goes too; a crash here is named as the session's end.
    memset(&g_record, 0, sizeof g_record);
    g_record.session = index;
    g_record.step = static_cast<uint16_t>(session.count);
    for (Timer& timer : g_timers) {
        if (timer.self != nullptr) {
            DeleteTimer(&timer);
        }
    }
    Report(index, static_cast<uint16_t>(session.count), _heapchk() == kHeapOk ? kSessionEnd : kHeapDamaged);
}

bool ReadPlan(Session** sessions, uint32_t* count) {
    void* input = GetStdHandle(kStdInput);
    uint32_t header = 0;
    unsigned long got = 0;
    if (ReadFile(input, &header, sizeof header, &got, nullptr) == 0 || got != sizeof header) {
        return false;
    }
    *sessions = static_cast<Session*>(malloc(sizeof(Session) * (header > 0 ? header : 1)));
    if (*sessions == nullptr) {
        return false;
    }
    auto* at = reinterpret_cast<unsigned char*>(*sessions);
    size_t left = sizeof(Session) * header;
    while (left > 0) {
        if (ReadFile(input, at, static_cast<unsigned long>(left), &got, nullptr) == 0 || got == 0) {
            return false;
        }
        at += got;
        left -= got;
    }
    *count = header;
    return true;
}

}  // namespace hst_compare_child

using namespace hst_compare_child;

int SessionChildMain(int argc, char** argv) {
    SetErrorMode(kNoFaultDialogs);
    g_output = GetStdHandle(kStdOutput);
    memset(&g_record, 0, sizeof g_record);
    Session* sessions = nullptr;
    uint32_t count = 0;
    if (argc != 4 || !ReadPlan(&sessions, &count)) {
        return 2;
    }
    // As the trial loads it: the module's imports from this program's folder, then the engine's.
    char engine[kLoadPathSize];
    void* module = LoadBoundToEngine(argv[2], argv[3], engine);
    if (module == nullptr) {
        Report(0, 0, kNotLoaded);
        return 1;
    }
    ReplaceImport(module, "kernel32.dll", "QueryPerformanceCounter", reinterpret_cast<void*>(&ScriptedCounter), nullptr);
    ReplaceImport(module, "kernel32.dll", "QueryPerformanceFrequency", reinterpret_cast<void*>(&ScriptedFrequency),
                  nullptr);
    ReplaceImport(module, "kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&ScriptedTickCount), nullptr);
    Exports exports = {
        reinterpret_cast<EntryFunction>(GetProcAddress(module, "GetType")),
        reinterpret_cast<EntryFunction>(GetProcAddress(module, "InitDLL")),
        reinterpret_cast<Constructor>(GetProcAddress(module, "??0Zem_HighSpeedTimer@@QAE@XZ")),
        reinterpret_cast<CopyFunction>(GetProcAddress(module, "??0Zem_HighSpeedTimer@@QAE@ABV0@@Z")),
        reinterpret_cast<CopyFunction>(GetProcAddress(module, "??4Zem_HighSpeedTimer@@QAEAAV0@ABV0@@Z")),
    };
    SetUnhandledExceptionFilter(reinterpret_cast<void*>(&OnUnhandledException));
    const unsigned short defaultControl = ControlWord();
    for (uint32_t i = 0; i < count; ++i) {
        RunSession(exports, sessions[i], i, defaultControl);
    }
    free(sessions);
    return 0;
}
