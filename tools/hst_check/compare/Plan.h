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
    kThreads,        // value: readings per thread, kThreadCount threads at once, each on a timer of its own
    kLong,           // value: calls per timer, kLongTimers timers driven through the nine operations
};
inline constexpr uint8_t kLastStepKind = static_cast<uint8_t>(StepKind::kLong);

// The scale of the sessions that have it: hundreds of timers alive at once, thousands of channels
// made over the session, threads reading timers of their own at once.
inline constexpr int64_t kCrowdTimers = 300;
inline constexpr int64_t kChurnChannels = 2000;
inline constexpr int64_t kThreadReadings = 20000;
inline constexpr int kThreadCount = 8;
// Each thread's own clock: its timer is made at its start, and its counter moves on by its step
// before every reading, so that every reading is its step whatever the other threads do. The
// readings alternate GetGoodTick and GetTick, at a frequency of a power of two: every value stays
// below 2^24 and every quotient exact, so 24-bit precision changes none of them.
inline constexpr std::array<int64_t, kThreadCount> kThreadCounterStarts = {
    0, 1 << 20, 2 << 20, 3 << 20, 4 << 20, 5 << 20, 6 << 20, 7 << 20};
inline constexpr std::array<int64_t, kThreadCount> kThreadCounterSteps = {100, 7, 31, 256, 3, 400, 64, 11};
inline constexpr int64_t kThreadFrequency = 1024;
inline constexpr uint32_t kThreadTickCount = 1000;

// Long use: a few timers, each through kLongCalls calls of the nine operations, on a clock of
// their own that moves on before every call. Its calls are drawn from a generator of their own
// (LongDrive), the same in every session that has the step.
inline constexpr int kLongTimers = 4;
inline constexpr int64_t kLongCalls = 50000;
inline constexpr int64_t kLongFrequency = 3579545;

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
// A step at scale: on timers of its own, none of the named ones (kCrowd to kLong).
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

// One call of a kLong step: which of its timers, the operation and its argument, and the clock
// the call reads. The timers take turns, so that each gets the step's value of calls.
struct LongCall {
    int timer = 0;
    Slot slot = Slot::kGetTime;
    bool flag = false;      // SetUseFastTimer's
    double argument = 0.0;  // SyncTime's and GetIfTimeHasPassed's
    ClockState clock{};
};

// The calls of a kLong step, one after another. The counter moves on by up to a frame and a half
// at kLongFrequency a call and the tick count with it in milliseconds; neither comes near 2^53 or
// the tick count's wrap over a million calls, where the x87 unit at the default precision and
// SSE2 give the same doubles, and the tick count's wrap (mended or not) is no part of long use.
class LongDrive {
public:
    LongDrive();
    // The clock the step's timers are made on.
    const ClockState& Start() const { return start_; }
    LongCall Next();

private:
    Random random_;
    ClockState start_;
    ClockState clock_;
    int next_ = 0;
};

// The 'number'th session of a run with 'seed', at the default x87 precision; the same every time.
Session MakeSession(uint64_t seed, uint32_t number);

// The same session at 24-bit precision.
Session AtPrecision24(Session session);

// Sessions first..first+count of a run, each followed by its twin at 24-bit precision: the run's
// plan, as the runner runs it.
std::vector<Session> MakeTwinnedPlan(uint64_t seed, uint32_t first, uint32_t count);

}  // namespace hst::compare
