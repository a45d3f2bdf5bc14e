// The sessions of the side-by-side comparison: what both modules are made to do, step by step, and
// how a session is made from a seed. The same seed makes the same sessions on every system.
//
// A session is a list of steps: clock steps (what the scripted QueryPerformanceCounter,
// QueryPerformanceFrequency and GetTickCount answer from then on) and calls (creating timers, the
// nine own virtual operations, assignment, deletion, GetType). The comparison makes every session
// and hands it to the runner whole, so that a shortened session runs exactly as written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hst::compare {

// Timers a session can hold at once (named a, b, ...), and its longest list of steps.
inline constexpr int kMaxTimers = 8;
inline constexpr int kMaxSteps = 192;

// The timer's own virtual table slots (hostprogram/RawChannel.h numbers them the same way); slots
// 0..19 are the channel base class's.
enum class Slot : uint8_t {
    kGetTick = 20, kGetGoodTick, kGetTime, kSyncTime, kSetUseFastTimer,
    kGetIfTimeHasPassed, kResetTimer, kGetUndevidedTime, kGetFreqency
};
inline constexpr int kOwnSlotCount = 9;

enum class StepKind : uint8_t {
    // clock steps
    kSetCounter,     // value: what QueryPerformanceCounter stores from now on
    kCounterFails,   // flag: QueryPerformanceCounter returns 0 (true) or works (false)
    kSetFrequency,   // value: what QueryPerformanceFrequency stores (read at construction)
    kSetTickCount,   // value: what GetTickCount returns (32 bits)
    // calls
    kInitDll,        // timer 'target' = InitDLL()
    kConstruct,      // timer 'target' = the default constructor on storage of the class's size
    kCopyConstruct,  // timer 'target' = the copy constructor from timer 'source'
    kAssign,         // timer 'target' = timer 'source' by the exported assignment
    kDelete,         // timer 'target' deleted through slot 0
    kVirtual,        // slot 'slot' of timer 'target', with 'argument' or 'flag'
    kGetType,
    // at scale, beside the named timers: their records hold what the engine sees, not the timers
    kCrowd,          // value: InitDLL called that many times, every timer it gives kept alive
    kDisperse,       // the crowd's timers deleted through slot 0
    kChurn,          // value: that many channels made by InitDLL and deleted at once, one after another
    kThreads,        // value: readings per thread, two threads at once, each on a timer of its own
};
inline constexpr uint8_t kLastStepKind = static_cast<uint8_t>(StepKind::kThreads);

// The scale of the sessions that have it: hundreds of timers alive at once, thousands of channels
// made over the session, two threads reading timers of their own at once.
inline constexpr int64_t kCrowdTimers = 300;
inline constexpr int64_t kChurnChannels = 2000;
inline constexpr int64_t kThreadReadings = 20000;
// Each thread's own clock: its counter starts at its start and moves on by its step before every
// reading, so that its readings are its step whatever the other thread does; both stay below
// 2^24, where 24-bit precision is exact.
inline constexpr std::array<int64_t, 2> kThreadCounterStarts = {0, 1 << 20};
inline constexpr std::array<int64_t, 2> kThreadCounterSteps = {100, 7};

struct Step {
    StepKind kind = StepKind::kGetType;
    uint8_t target = 0;
    uint8_t source = 0;
    Slot slot = Slot::kGetTick;
    bool flag = false;
    double argument = 0.0;
    int64_t value = 0;

    bool operator==(const Step& other) const;  // the argument bit for bit: a NaN argument is its own
};

bool IsClockStep(const Step& step);
// A step at scale: on timers of its own, none of the named ones.
bool IsAtScale(const Step& step);
// The slot reads the clock and moves LastCount (GetTick, GetGoodTick, GetTime, GetIfTimeHasPassed).
bool IsReading(const Step& step);

// How a session starts: the clock before its first step, and the x87 precision it runs under.
struct SessionStart {
    uint32_t number = 0;       // the session's number in the run, for the report
    bool precision24 = false;  // the x87 control word set to 24-bit precision around every call
    // Every timer made is of a class derived in the session child: its own table, whose timer
    // slots count their calls and call the module's, as an engine's subclass that overrides them.
    bool derived = false;
    int64_t counter = 0;
    int64_t frequency = 1;
    uint32_t tickCount = 0;

    bool operator==(const SessionStart&) const = default;
};

struct Session {
    SessionStart start;
    std::vector<Step> steps{};

    bool operator==(const Session&) const = default;
};

// The clock that the clock steps set, as it stands before a step.
struct ClockState {
    int64_t counter = 0;
    int64_t frequency = 1;
    uint32_t tickCount = 0;
    bool fails = false;

    static ClockState At(const SessionStart& start);
    // Moves the clock on by a clock step; calls leave it as it is.
    void Apply(const Step& step);
};

// A small seeded generator (splitmix64): the same seed gives the same numbers everywhere.
class Random {
public:
    explicit Random(uint64_t state) : state_(state) {}
    uint64_t Next();
    uint32_t Below(uint32_t bound);

private:
    uint64_t state_;
};

// The 'number'th session of a run with 'seed', at the default x87 precision; the same every time.
Session MakeSession(uint64_t seed, uint32_t number);

// The same session at 24-bit precision.
Session AtPrecision24(Session session);

// Sessions first..first+count of a run, each followed by its twin at 24-bit precision: the run's
// plan, as the runner runs it.
std::vector<Session> MakeTwinnedPlan(uint64_t seed, uint32_t first, uint32_t count);

}  // namespace hst::compare
