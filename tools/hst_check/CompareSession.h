// The side-by-side comparison of two timer modules (hst_check --against): the sessions both run,
// the records a session child sends back, and how a session is printed for a person.
//
// A session is a list of steps: clock steps (what the scripted QueryPerformanceCounter,
// QueryPerformanceFrequency and GetTickCount answer from then on) and calls (creating timers,
// the nine own virtual operations, assignment, deletion, GetType). The parent makes every plan
// and sends it down whole, so that a shortened plan runs exactly as written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PeImage.h"

#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void* __cdecl memcpy(void* to, const void* from, size_t size);
__declspec(dllimport) void* __cdecl memset(void* to, int value, size_t size);
__declspec(dllimport) int __cdecl memcmp(const void* a, const void* b, size_t size);
__declspec(dllimport) int __cdecl sprintf(char* buffer, const char* format, ...);
}
#endif

// The storage a caller gives the exported constructors: the class's size in the engine's ABI.
constexpr size_t kTimerSize = 88;
constexpr int kMaxTimers = 4;
constexpr int kMaxSteps = 96;
constexpr size_t kRecordBytes = 132;  // the ChannelType record GetType returns

// The fields compared after every call, by their offsets in the object.
constexpr size_t kFieldsAt = 0x30;
constexpr size_t kFieldsSize = 0x58 - 0x30;
struct FieldPlace {
    const char* name;
    size_t offset;  // from kFieldsAt
    size_t size;
};
constexpr int kFieldCount = 5;
extern const FieldPlace kFields[kFieldCount];

// The timer's own virtual table slots: RawChannel.h's numbers, which that Windows-only header
// declares with the calls.
enum OwnSlot : uint8_t {
    kSlotGetTick = 20, kSlotGetGoodTick, kSlotGetTime, kSlotSyncTime, kSlotSetUseFastTimer,
    kSlotGetIfTimeHasPassed, kSlotResetTimer, kSlotGetUndevidedTime, kSlotGetFreqency
};

enum StepKind : uint8_t {
    // clock steps
    kSetCounter,       // value: what QueryPerformanceCounter stores from now on
    kCounterFails,     // flag: QueryPerformanceCounter returns 0 (true) or works (false)
    kSetFrequency,     // value: what QueryPerformanceFrequency stores (read at construction)
    kSetTickCount,     // value: what GetTickCount returns (32 bits)
    // calls
    kInitDll,          // timer 'target' = InitDLL()
    kConstruct,        // timer 'target' = the default constructor on malloc'd storage
    kCopyConstruct,    // timer 'target' = the copy constructor from timer 'source'
    kAssign,           // timer 'target' = timer 'source' by the exported assignment
    kDelete,           // timer 'target' deleted through slot 0
    kVirtual,          // slot 'slot' of timer 'target', with 'argument' or 'flag'
    kGetType,
};

struct Step {
    uint8_t kind;
    uint8_t target;
    uint8_t source;
    uint8_t slot;
    uint8_t flag;
    uint8_t pad[3];
    double argument;
    int64_t value;
};

bool IsClockStep(const Step& step);

// How a session starts: the clock before its first step, and the x87 precision it runs under.
struct SessionStart {
    uint32_t number;       // the session's number in the run, for the report
    uint8_t precision24;   // 1: the x87 control word set to 24-bit precision
    uint8_t pad[3];
    int64_t counter;
    int64_t frequency;
    uint32_t tickCount;
    uint32_t pad2;
};

struct Session {
    SessionStart start;
    int count;
    Step steps[kMaxSteps];
};

// What a child reports after each step.
enum Outcome : uint8_t { kRan, kSkipped, kCrashed, kHeapDamaged, kStorageOverrun, kSessionEnd, kNotLoaded };

struct TimerState {
    uint8_t live;
    uint8_t bytes[kFieldsSize];
};

struct StepRecord {
    uint32_t session;  // index in the plan sent down
    uint16_t step;
    uint8_t outcome;
    uint8_t pad;
    uint32_t code;  // the exception code of a crash
    uint8_t result[8];
    TimerState timers[kMaxTimers];
    uint8_t record[kRecordBytes];
};

// A small seeded generator (splitmix64): the same seed makes the same sessions everywhere.
struct Random {
    uint64_t state;
    uint64_t Next();
    uint32_t Below(uint32_t bound);
};

// The 'number'th session of a run with 'seed' (default x87 precision); the same twice over.
void MakeSession(uint64_t seed, uint32_t number, Session* session);

// Readable text of a step ("a.GetIfTimeHasPassed(0.5)", "tick count 4294967290 -> 5"), given the
// clock before it. Appends to 'text' (of 'size' bytes).
struct ClockState {
    int64_t counter;
    int64_t frequency;
    uint32_t tickCount;
    bool fails;
};
void StartClock(const SessionStart& start, ClockState* clock);
void DescribeStep(const Step& step, ClockState* clock, char* text, size_t size);
void AppendText(char* text, size_t size, const char* more);
void FormatDouble(double value, char* text, size_t size);

// The operation a step calls, for naming kinds of difference ("GetTick", "assignment").
const char* StepOperation(const Step& step);
// Whether the slot's result is a double, a bool or nothing.
enum ResultType { kNoResult, kDoubleResult, kBoolResult, kPointerResult };
ResultType StepResultType(const Step& step);

// Whether the module's clock can be played through its imports of QueryPerformanceCounter,
// QueryPerformanceFrequency and GetTickCount: false, with the import named in 'why', when it
// imports another way to read time (or to find one, GetProcAddress), or the three by ordinal.
bool ClockCanBeScripted(const hst::pe::Image& image, char* why, size_t size);

// The same for the module file at 'path' ("this module" or "the other module"), printed; false
// when it cannot be read or scripted.
bool CheckClockImports(const char* path, const char* which);

// The comparison as a whole (compare_win32.cpp; elsewhere it says it needs Windows). Returns the
// exit status: 0 same behaviour, 1 different or cannot tell.
int CompareModules(const char* ourModule, const char* otherModule, const char* engineFolder, uint64_t seed,
                   int sessions);
// A seed for a run that names none, from the system's clock; printed, so any run can be repeated.
uint64_t FreshSeed();
// The hidden child mode: runs the plan read from standard input on one module.
int SessionChildMain(int argc, char** argv);
