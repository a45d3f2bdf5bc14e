/*
 * Plays sessions of timer steps against a simulated clock and records what a module with the given
 * traits would answer. ModelRunner::Run picks one side's traits and passes each session to
 * RunModel, which builds a fresh Model and walks the steps in order. Before a step the traits may
 * choose a misdeed from the state so far; after it the state of every timer slot goes into the
 * record. All steps share the model's clock and slots: clock steps move the clock, and timers
 * notice only when they next read it.
 */
#include "ModelModule.h"

#include "ProcessSnapshot.h"
#include "StepText.h"

#include <array>
#include <cmath>

namespace hst::compare::testing {
namespace {

// 2^32, the span of a 32-bit tick count, added to a difference that went negative across the wrap.
constexpr double kTickWrap = 4294967296.0;
constexpr uint32_t kAccessViolation = 0xC0000005;

// The x87 unit at 24-bit precision: each operation's result rounded to 24 significant bits (to
// nearest, ties to even), with the exponent range of a double.
double Round24(double value) {
    // Infinities, NaN and both zeros come back as they are; frexp gives no usable exponent for the
    // first two.
    if (!std::isfinite(value) || value == 0.0) {
        return value;
    }
    int exponent = 0;
    // The fraction is scaled so that 24 bits stand before the point, then rounded and scaled back.
    // 16777217 becomes 8388608.5, rounds to the even 8388608 and returns as 16777216.
    const double fraction = std::frexp(value, &exponent);
    return std::ldexp(std::nearbyint(std::ldexp(fraction, 24)), exponent - 24);
}

// One timer slot. A default Timer is an empty slot, which is how deletion leaves it.
struct Timer {
    bool live = false;
    double lastCount = 0.0;
    double passedCount = 0.0;
    double timeCount = 0.0;
    bool useFastTimer = false;
    double frequency = 0.0;
    int64_t timeCalls = 0;  // GetTime's calls of this timer

    TimerState State() const {
        TimerState state;
        state.live = live;
        // An empty slot reports only that it is not live; its fields stay unset.
        if (live) {
            state.SetDouble(FieldId::kLastCount, lastCount);
            state.SetDouble(FieldId::kPassedCount, passedCount);
            state.SetDouble(FieldId::kTimeCount, timeCount);
            state.SetFlag(FieldId::kUseFastTimer, useFastTimer);
            state.SetDouble(FieldId::kFrequency, frequency);
        }
        return state;
    }
};

// The bound lies below 2^63, so a value that passes can be cast to int64_t; NaN fails the first
// comparison.
bool Integral(double value) { return std::fabs(value) < 9.2e18 && value == std::trunc(value); }

class Model {
public:
    // The traits are held by reference and must outlive the model. Rounding to 24 bits needs both
    // the session's precision and a module that computes on the x87 unit.
    Model(const ModuleTraits& traits, const Session& session)
        : traits_(traits), clock_(ClockState::At(session.start)),
          precision24_(session.start.precision24), at24_(session.start.precision24 && traits.x87At24) {}

    // False when the step cannot run here.
    bool RunStep(const Step& step, StepRecord& record);
    Moment MomentOf(const Step& step) const;
    std::vector<TimerState> States() const;

private:
    // Wraps each operation singly, because rounding only a final result could give another value.
    double Op(double value) const { return at24_ ? Round24(value) : value; }
    double Counts(Timer& timer);
    void Reset(Timer& timer);
    void Construct(Timer& timer);
    bool RunVirtual(const Step& step, Timer& timer, StepRecord& record);

    // A limit of 0 means no limit. With a limit of 8, three live timers and a crowd of four, one
    // more fits and two do not.
    bool MayMake(int more) const {
        return traits_.timersLimit == 0 || Alive() + crowd_ + more <= traits_.timersLimit;
    }
    int Alive() const {
        int live = 0;
        for (const Timer& timer : timers_) {
            live += timer.live ? 1 : 0;
        }
        return live;
    }
    bool RunAtScale(const Step& step, StepRecord& record);
    std::array<uint32_t, 2> RunThreads(const Step& step) const;
    std::array<uint32_t, 2> RunLong(const Step& step);

    const ModuleTraits& traits_;
    ClockState clock_;
    // Timers made by kCrowd exist only as this number, which counts against the limit until
    // kDisperse clears it.
    int crowd_ = 0;
    bool precision24_;
    bool at24_;
    std::array<Timer, kMaxTimers> timers_{};
};

// Gives the counts since the last reading and moves lastCount to now, so a second call at the same
// clock gives 0. GetGoodTick, GetTick, GetTime and GetIfTimeHasPassed all use up the same
// interval.
double Model::Counts(Timer& timer) {
    if (timer.useFastTimer) {
        const double reading = static_cast<double>(clock_.tickCount);
        double elapsed = Op(reading - timer.lastCount);
        // From 4294967290 to 13 the difference is -4294967277, and adding 2^32 gives 19. With
        // plainWrap the negative value goes out.
        if (elapsed < 0.0 && !traits_.plainWrap) {
            elapsed = Op(elapsed + kTickWrap);
        }
        timer.lastCount = reading;
        return elapsed;
    }
    // lastCount stays put, so the next reading that works covers the failed stretch too.
    if (clock_.fails) {
        return 0.0;
    }
    const double reading = static_cast<double>(clock_.counter);
    // Integer subtraction keeps units a double loses above 2^53: from 9007199254740992 to
    // 9007199254740993 it gives 1, while the rounded reading gives 0.
    const double elapsed = traits_.x87Exact && Integral(timer.lastCount)
                               ? Op(static_cast<double>(clock_.counter - static_cast<int64_t>(timer.lastCount)))
                               : Op(reading - timer.lastCount);
    timer.lastCount = reading;
    return elapsed;
}

// When the counter fails, lastCount keeps its old value, which is 0 for a timer just constructed.
void Model::Reset(Timer& timer) {
    if (timer.useFastTimer) {
        timer.lastCount = static_cast<double>(clock_.tickCount);
    } else if (!clock_.fails) {
        timer.lastCount = static_cast<double>(clock_.counter);
    }
}

void Model::Construct(Timer& timer) {
    timer = Timer{};
    timer.live = true;
    // Read once: later frequency steps do not reach this timer. A failing clock leaves 0, so a
    // later division by it gives an infinity or NaN.
    timer.frequency = clock_.fails ? 0.0 : static_cast<double>(clock_.frequency);
    Reset(timer);
}

bool Model::RunVirtual(const Step& step, Timer& timer, StepRecord& record) {
    switch (step.slot) {
    case Slot::kGetGoodTick: record.SetResult(Counts(timer)); return true;
    case Slot::kGetTick:
        // The reciprocal way rounds twice and can differ in the last bit: in doubles 49 * (1.0 /
        // 49) falls just short of 1, while 49 / 49 is 1.
        record.SetResult(traits_.tickByReciprocal ? Op(Counts(timer) * Op(1.0 / timer.frequency))
                                                  : Op(Counts(timer) / timer.frequency));
        return true;
    case Slot::kGetTime: {
        timer.timeCount = Op(timer.timeCount + Counts(timer));
        // The sum is kept in counts and divided only for the result; in fast mode it is returned
        // undivided.
        const double time = timer.useFastTimer ? timer.timeCount : Op(timer.timeCount / timer.frequency);
        // With floatTimeAfter at 3, the fourth call is the first to pass through float. At 0 the
        // calls are not counted at all.
        const bool asFloat = traits_.floatTimeAfter > 0 && ++timer.timeCalls > traits_.floatTimeAfter;
        record.SetResult(asFloat ? static_cast<double>(static_cast<float>(time)) : time);
        return true;
    }
    // Stores counts: at frequency 1000 an argument of 2.5 sets 2500. lastCount is not moved, so
    // the next GetTime still adds the time since the last reading.
    case Slot::kSyncTime: timer.timeCount = Op(timer.frequency * step.argument); return true;
    case Slot::kSetUseFastTimer:
        timer.useFastTimer = step.flag;
        // Must follow the flag, which tells Reset whether to read ticks or the counter.
        Reset(timer);
        return true;
    case Slot::kGetIfTimeHasPassed: {
        timer.passedCount = Op(timer.passedCount + Counts(timer));
        // Strictly more: an exact match has not passed, and the counts stay for the next call.
        const bool passed = Op(timer.passedCount / timer.frequency) > step.argument;
        if (passed) {
            // At frequency 1000, 2600 counts against 2.5 seconds pass; carrying the excess leaves
            // 100, otherwise 0.
            timer.passedCount = traits_.carryExcess ? Op(timer.passedCount - Op(step.argument * timer.frequency)) : 0.0;
        }
        record.SetResult(passed);
        return true;
    }
    case Slot::kResetTimer: Reset(timer); return true;
    case Slot::kGetUndevidedTime: record.SetResult(clock_.fails ? 0.0 : static_cast<double>(clock_.counter)); return true;
    case Slot::kGetFreqency: record.SetResult(timer.frequency); return true;
    }
    return false;
}

bool Model::RunAtScale(const Step& step, StepRecord& record) {
    switch (step.kind) {
    case StepKind::kCrowd:
        // Each timer is tested against the limit with those before it counted: limit 10 and two
        // live timers stop the crowd at 8.
        for (int64_t i = 0; i < step.value; ++i) {
            crowd_ += MayMake(1) ? 1 : 0;
        }
        record.SetResult(static_cast<double>(crowd_));
        return true;
    case StepKind::kDisperse: crowd_ = 0; return true;
    // Needs room for one timer only, and leaves crowd_ alone.
    case StepKind::kChurn: record.SetResult(MayMake(1) ? static_cast<double>(step.value) : 0.0); return true;
    case StepKind::kLong:
        // Run at the default precision only, as the session child runs it.
        if (precision24_) {
            return false;
        }
        SetResultDigests(record.result, RunLong(step));
        return true;
    default: SetResultDigests(record.result, RunThreads(step)); return true;
    }
}

// Each thread reads its own clock's step every time (by GetTick at kThreadFrequency), unless the
// threads share a reading: then now and then the next thread's.
std::array<uint32_t, 2> Model::RunThreads(const Step& step) const {
    if (!MayMake(kThreadCount)) {
        return {};
    }
    // Index 0 gathers the even calls' counts, index 1 the odd calls' GetTick results.
    std::array<ReadingsDigest, 2> all{};
    for (size_t k = 0; k < kThreadCount; ++k) {
        std::array<ReadingsDigest, 2> digest{};
        for (int64_t i = 0; i < step.value; ++i) {
            const bool tick = i % 2 != 0;
            // Of the picked calls 1, 98 and 195, sharedScratch mixes all three, sharedCount alone
            // just the odd ones.
            const bool mixed = (traits_.sharedScratch || (tick && traits_.sharedCount)) && i % 97 == 1;
            const double counts = static_cast<double>(kThreadCounterSteps[mixed ? (k + 1) % kThreadCount : k]);
            digest[tick ? 1 : 0].Add(tick ? counts / static_cast<double>(kThreadFrequency) : counts);
        }
        all[0].Add(digest[0].hash);
        all[1].Add(digest[1].hash);
    }
    return {all[0].hash, all[1].hash};
}

// The drive's calls on timers of the step's own.
std::array<uint32_t, 2> Model::RunLong(const Step& step) {
    if (!MayMake(kLongTimers)) {
        return {};
    }
    // Put back at the end, so the drive's clock never leaks into the session's later steps.
    const ClockState sessionClock = clock_;
    LongDrive drive;
    clock_ = drive.Start();
    std::array<Timer, kLongTimers> timers{};
    // Comes after the drive's clock is set, since construction reads frequency and counter from
    // it.
    for (Timer& timer : timers) {
        Construct(timer);
    }
    ReadingsDigest results;
    for (int64_t i = 0; i < step.value * kLongTimers; ++i) {
        const LongCall call = drive.Next();
        clock_ = call.clock;
        Step as{.kind = StepKind::kVirtual, .slot = call.slot, .flag = call.flag, .argument = call.argument};
        StepRecord record;
        RunVirtual(as, timers[static_cast<size_t>(call.timer)], record);
        // The flag goes in as 0 or 1; calls with neither a flag nor a double add nothing.
        if (call.slot == Slot::kGetIfTimeHasPassed) {
            results.Add(uint32_t{record.ResultFlag() ? 1u : 0u});
        } else if (ResultTypeOf(as) == ResultType::kDouble) {
            results.Add(record.ResultDouble());
        }
    }
    ReadingsDigest fields;
    for (const Timer& timer : timers) {
        fields.Add(timer.lastCount);
        fields.Add(timer.passedCount);
        fields.Add(timer.timeCount);
        fields.Add(uint32_t{timer.useFastTimer ? 1u : 0u});
        fields.Add(timer.frequency);
    }
    clock_ = sessionClock;
    return {results.hash, fields.hash};
}

bool Model::RunStep(const Step& step, StepRecord& record) {
    if (IsAtScale(step)) {
        return RunAtScale(step, record);
    }
    // At the limit InitDLL still counts as run and answers false; a slot already live is refused
    // further down instead.
    if (step.kind == StepKind::kInitDll && !timers_[step.target].live && !MayMake(1)) {
        record.SetResult(false);
        return true;
    }
    if (step.kind == StepKind::kVirtual && step.slot == Slot::kGetTick) {
        record.observed[Observed::kDuration] = traits_.getTickDuration;
    }
    Timer& timer = timers_[step.target];
    const Timer& source = timers_[step.source];
    switch (step.kind) {
    case StepKind::kInitDll:
    case StepKind::kConstruct:
        if (timer.live) {
            return false;
        }
        Construct(timer);
        record.SetResult(step.kind == StepKind::kInitDll);
        return true;
    case StepKind::kCopyConstruct:
        if (timer.live || !source.live || !traits_.exportsCopyConstructor) {
            return false;
        }
        // The copy takes lastCount as well, so its first reading counts from the source's last
        // one.
        timer = source;
        timer.timeCalls = 0;  // a new timer: its own calls
        return true;
    case StepKind::kAssign:
        if (!timer.live || !source.live) {
            return false;
        }
        // The target keeps its own timeCalls, because assignment does not make a new timer.
        timer = Timer{source.live, source.lastCount, source.passedCount, source.timeCount, source.useFastTimer,
                      source.frequency, timer.timeCalls};
        record.SetResult(true);
        return true;
    case StepKind::kDelete:
        if (!timer.live) {
            return false;
        }
        timer = Timer{};
        return true;
    case StepKind::kVirtual: return timer.live && RunVirtual(step, timer, record);
    case StepKind::kGetType: record.typeRecord.assign(kTypeRecordSize, 0x5A); return true;
    // The remaining kinds change only the clock.
    default: clock_.Apply(step); return true;
    }
}

Moment Model::MomentOf(const Step& step) const {
    int live = 0;
    for (const Timer& timer : timers_) {
        live += timer.live ? 1 : 0;
    }
    return Moment{step, clock_, timers_[step.target].State(), live};
}

std::vector<TimerState> Model::States() const {
    std::vector<TimerState> states;
    for (const Timer& timer : timers_) {
        states.push_back(timer.State());
    }
    return states;
}

// Damage outranks whether the step ran; crash, hang and exit never get here, as RunModel returns
// first.
StepStatus StatusAfter(Misdeed misdeed, bool ran) {
    switch (misdeed) {
    case Misdeed::kDamageHeap: return StepStatus::kHeapDamaged;
    case Misdeed::kOverrunStorage: return StepStatus::kStorageOverrun;
    default: return ran ? StepStatus::kRan : StepStatus::kSkipped;
    }
}

}  // namespace

SessionRun RunModel(const ModuleTraits& traits, const Session& session, uint32_t index) {
    SessionRun run{index, Ending::kComplete, 0, {}};
    Model model(traits, session);
    for (size_t i = 0; i < session.steps.size(); ++i) {
        const Step& step = session.steps[i];
        // Judged on the state before the step; an unset misdeed means none.
        const Misdeed misdeed = traits.misdeed ? traits.misdeed(model.MomentOf(step)) : Misdeed::kNone;
        StepRecord record{.session = index, .step = static_cast<uint16_t>(i)};
        if (misdeed == Misdeed::kCrash) {
            record.status = StepStatus::kCrashed;
            record.code = kAccessViolation;
            run.records.push_back(record);
            run.ending = Ending::kCrashed;
            return run;
        }
        // Unlike a crash, these leave no record for the step they stop at.
        if (misdeed == Misdeed::kHang || misdeed == Misdeed::kExit) {
            run.ending = misdeed == Misdeed::kHang ? Ending::kHung : Ending::kExited;
            run.exitStatus = traits.exitStatus;
            return run;
        }
        const bool ran = model.RunStep(step, record);
        record.status = StatusAfter(misdeed, ran);
        record.timers = model.States();
        run.records.push_back(std::move(record));
    }
    // The closing record takes the number after the last step: 40 in a session of 40 steps.
    run.records.push_back(StepRecord{.session = index, .step = static_cast<uint16_t>(session.steps.size()),
                                     .status = StepStatus::kSessionEnd});
    if (traits.setsEnvironment) {
        run.records.back().processChanged = ItemBit(SnapshotItem::kEnvironment);
        run.records.back().processChanges = "environment: added HST_MODEL=1";
    }
    return run;
}

RunStatus ModelRunner::Run(Side side, std::span<const Session> sessions, const SessionSink& sink) {
    const ModuleTraits& traits = side == Side::kOurs ? ours_ : other_;
    ++runs;
    longestRun = std::max(longestRun, sessions.size());
    if (!traits.loads) {
        return RunStatus::kNotLoaded;
    }
    int restarts = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        // With maxRestarts at 2, the third session that ends badly makes the rest kNotRun. The
        // sink still gets one run per session, in order.
        if (restarts > maxRestarts) {
            sink(SessionRun{index, Ending::kNotRun, 0, {}});
            continue;
        }
        SessionRun run = RunModel(traits, sessions[i], index);
        ++sessionsRun;
        restarts += run.ending == Ending::kComplete ? 0 : 1;
        sink(std::move(run));
    }
    return RunStatus::kRan;
}

}  // namespace hst::compare::testing
