// Models of timer modules for the comparison's tests: this module's arithmetic on a scripted
// clock, and the ways another module may differ from it, one trait at a time. A runner of such
// models stands where the session children stand on Windows, so every run, the re-runs of
// shrinking included, computes its records afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Plan.h"
#include "Record.h"
#include "Runner.h"

namespace hst::compare::testing {

// What a module does at a step instead of running it.
enum class Misdeed : uint8_t { kNone, kCrash, kHang, kExit, kDamageHeap, kOverrunStorage };

// Where a module is, just before a step: what a trait decides on.
struct Moment {
    const Step& step;
    const ClockState& clock;
    TimerState target;  // the step's timer before it (not alive: none)
    int liveTimers;
};

struct ModuleTraits {
    bool loads = true;
    bool plainWrap = false;       // the plain tick-count difference across the 2^32 wrap
    bool x87Exact = false;        // x87 at the default control word: the exact difference of counter and LastCount
    bool x87At24 = false;         // and at 24-bit precision every operation rounded to 24 bits
    bool carryExcess = false;     // GetIfTimeHasPassed keeps the excess beyond the interval
    bool tickByReciprocal = false;  // GetTick as counts * (1 / Frequency): an ulp off now and then
    bool exportsCopyConstructor = true;
    uint32_t exitStatus = 0;      // of a kExit misdeed
    int timersLimit = 0;          // InitDLL gives null while this many timers are alive (0: never)
    bool sharedScratch = false;   // threads at once read one another's readings (GetGoodTick's and GetTick's)
    bool sharedCount = false;     // threads at once read one another's GetTick counts
    int64_t floatTimeAfter = 0;   // GetTime rounds to float from the timer's this+1st GetTime on (0: never)
    uint32_t getTickDuration = 0;  // what each GetTick call takes, 100-ns units
    bool setsEnvironment = false;  // every session ends with a variable added to the environment
    std::function<Misdeed(const Moment&)> misdeed{};  // null: none
};

// One module's records of one session.
SessionRun RunModel(const ModuleTraits& traits, const Session& session, uint32_t index);

// The runner of two models: restarts after a crash, hang or exit are counted, as the session
// children's are, and past 'maxRestarts' the rest of a run's sessions are not run.
class ModelRunner final : public SessionRunner {
public:
    ModelRunner(ModuleTraits ours, ModuleTraits other) : ours_(std::move(ours)), other_(std::move(other)) {}

    RunStatus Run(Side side, std::span<const Session> sessions, const SessionSink& sink) override;

    int maxRestarts = 100;
    int runs = 0;                  // Run calls, both sides
    size_t longestRun = 0;         // the most sessions one Run was given
    uint64_t sessionsRun = 0;      // sessions run, both sides

private:
    ModuleTraits ours_;
    ModuleTraits other_;
};

}  // namespace hst::compare::testing
