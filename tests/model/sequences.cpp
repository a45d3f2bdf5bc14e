/*
 * Makes sequences of timer steps from a seed or from bytes, plays them on two real timers and two
 * models, and shortens and prints those that diverge. In each step the model runs first and its
 * clock notes the readings it took; exactly these are then queued for the scripted clocks before
 * the real timer runs. Results, system calls, leftover readings and the fields of both timers are
 * compared in that order, and the first difference ends the replay. The scripted clocks are shared
 * by both timers, so each replay starts by resetting them.
 */
#include "Sequences.h"

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include "ScriptedTiming.h"
#include "TimerModel.h"
#include "TimerTestSupport.h"

namespace differential {
namespace {

// A derived class that overrides nothing: its readers take the virtual path.
class PlainDerivedTimer : public Zem_HighSpeedTimer {
public:
    PlainDerivedTimer() = default;
    // Takes the base type because a Copy step may have either timer as its source, and slot 1 must
    // stay a derived timer whichever it is.
    explicit PlainDerivedTimer(const Zem_HighSpeedTimer& other) : Zem_HighSpeedTimer(other) {}
};

std::unique_ptr<Zem_HighSpeedTimer> NewTimer(int slot) {
    if (slot == 0) return std::make_unique<Zem_HighSpeedTimer>();
    return std::make_unique<PlainDerivedTimer>();
}
std::unique_ptr<Zem_HighSpeedTimer> CopyTimer(int slot, const Zem_HighSpeedTimer& source) {
    if (slot == 0) return std::make_unique<Zem_HighSpeedTimer>(source);
    return std::make_unique<PlainDerivedTimer>(source);
}

enum class ReadKind { Counter, Frequency, Tick };
struct Read {
    ReadKind kind;
    std::optional<int64_t> value;
};

// Serves one step's readings to the model and notes which it used, for the scripted clocks.
class StepClock : public timer_model::ModelClock {
public:
    // Only a reference is kept, so the step must outlive the clock.
    explicit StepClock(const Step& step) : step_(step) {}
    std::optional<int64_t> Counter() override {
        // A step holds two counter readings, as many as Construct takes: one to test the counter
        // and one in its Reset. A third query would be answered as a failure.
        const std::optional<int64_t> value = counters_ < 2 ? step_.counter[counters_] : std::nullopt;
        ++counters_;
        reads.push_back({ReadKind::Counter, value});
        return value;
    }
    std::optional<int64_t> Frequency() override {
        reads.push_back({ReadKind::Frequency, step_.frequency});
        return step_.frequency;
    }
    uint32_t TickCount() override {
        reads.push_back({ReadKind::Tick, step_.tick});
        return step_.tick;
    }
    std::vector<Read> reads;

private:
    const Step& step_;
    int counters_ = 0;
};

// Queues the readings in the order the model took them, failures included. Since nothing else is
// queued, a timer that asks more or less often than the model runs over or leaves entries behind.
void Script(const std::vector<Read>& reads) {
    for (const Read& read : reads) {
        switch (read.kind) {
            case ReadKind::Counter:
                if (read.value) scripted_timing::PushCounter(*read.value);
                else scripted_timing::PushCounterFailure();
                break;
            case ReadKind::Frequency:
                if (read.value) scripted_timing::SetFrequency(*read.value);
                else scripted_timing::FailFrequency();
                break;
            case ReadKind::Tick:
                // The value is present for every tick reading, because TickCount notes a plain
                // number and has no failure case.
                scripted_timing::PushTickCount(static_cast<uint32_t>(*read.value));
                break;
        }
    }
}

// Gives 17 significant digits, enough to tell any two different finite doubles apart in a message.
std::string Bits(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

// Returns the first field that differs, or nullopt when the two agree. Doubles go through SameBits
// because == would take 0.0 and -0.0 as equal and a NaN as unequal to itself.
std::optional<std::string> CompareFields(int slot, const Zem_HighSpeedTimer& real, const timer_model::Fields& m) {
    const TimerState s = TimerState::Of(real);
    const struct {
        const char* name;
        double real, model;
    } doubles[] = {{"LastCount", s.lastCount, m.lastCount},
                   {"PassedCount", s.passedCount, m.passedCount},
                   {"TimeCount", s.timeCount, m.timeCount},
                   {"Frequency", s.frequency, m.frequency}};
    for (const auto& d : doubles) {
        if (!SameBits(d.real, d.model)) {
            return "timer " + std::to_string(slot) + " " + d.name + ": " + Bits(d.real) + ", model " + Bits(d.model);
        }
    }
    if (s.useFastTimer != m.useFastTimer) {
        return "timer " + std::to_string(slot) + " UseFastTimer differs";
    }
    return std::nullopt;
}

// For an operation that returns nothing, has stays false and the result comparison is passed over.
struct Result {
    bool isBool = false;
    bool boolean = false;
    double number = 0;
    bool has = false;
};

}  // namespace

std::optional<Divergence> Replay(const std::vector<Step>& steps, const Tamper& tamper) {
    scripted_timing::Reset();
    std::unique_ptr<Zem_HighSpeedTimer> real[kTimers];
    timer_model::Model model[kTimers];
    // Both sides start from the same construction, with counter 0 and the default frequency. The
    // readings must be scripted before NewTimer, since the constructor already asks for them.
    for (int slot = 0; slot < kTimers; ++slot) {
        Step start;
        start.counter[0] = 0;
        start.counter[1] = 0;
        start.frequency = scripted_timing::kDefaultFrequency;
        StepClock clock(start);
        model[slot].Construct(clock);
        Script(clock.reads);
        real[slot] = NewTimer(slot);
    }

    for (size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        const int t = step.target % kTimers;
        const int s = step.source % kTimers;
        timer_model::Model& m = model[t];
        // Drops the calls of earlier steps, as ClearCalls does below for the real side, so that
        // the two lists cover this step alone.
        m.calls.clear();
        StepClock clock(step);
        Result expected, actual;
        auto number = [](Result& r, double v) { r.has = true; r.number = v; };
        auto boolean = [](Result& r, bool v) { r.has = true; r.isBool = true; r.boolean = v; };
        switch (step.op) {
            case Op::Construct: m.Construct(clock); break;
            case Op::GoodTick: number(expected, m.GoodTick(clock)); break;
            case Op::Tick: number(expected, m.Tick(clock)); break;
            case Op::Time: number(expected, m.Time(clock)); break;
            case Op::Sync: m.Sync(step.argument); break;
            case Op::Passed: boolean(expected, m.Passed(step.argument, clock)); break;
            case Op::Reset: m.Reset(clock); break;
            case Op::SetFast: m.SetUseFastTimer(step.flag, clock); break;
            case Op::Undivided: number(expected, m.Undivided(clock)); break;
            case Op::Freq: number(expected, m.Freq()); break;
            case Op::Copy:
            case Op::Assign: {
                // Only the fields are copied and no reading is taken, so a real copy or assignment
                // that asked a clock would show up as a difference in the calls.
                const timer_model::Fields copied = model[s].f;
                m.f = copied;
                break;
            }
        }
        // In the model, fast mode is entered only by SetUseFastTimer, which stores a tick reading
        // at once, or by a copy that carries LastCount along. Reaching this line means that a
        // change to the model broke that rule, so the step ends before the real timer is run.
        if (m.invariantBroken) {
            return Divergence{index, "the model met fast-timer mode with a LastCount that is no tick reading"};
        }
        Script(clock.reads);
        scripted_timing::ClearCalls();
        Zem_HighSpeedTimer& timer = *real[t];
        switch (step.op) {
            case Op::Construct: real[t] = NewTimer(t); break;
            case Op::GoodTick: number(actual, timer.GetGoodTick()); break;
            case Op::Tick: number(actual, timer.GetTick()); break;
            case Op::Time: number(actual, timer.GetTime()); break;
            case Op::Sync: timer.SyncTime(step.argument); break;
            case Op::Passed: boolean(actual, timer.GetIfTimeHasPassed(step.argument)); break;
            case Op::Reset: timer.ResetTimer(); break;
            case Op::SetFast: timer.SetUseFastTimer(step.flag); break;
            case Op::Undivided: number(actual, timer.GetUndevidedTime()); break;
            case Op::Freq: number(actual, timer.GetFreqency()); break;
            // The copy is complete before the old timer in the slot is destroyed, so a timer can
            // be copied onto its own slot (s equal to t).
            case Op::Copy: real[t] = CopyTimer(t, *real[s]); break;
            case Op::Assign: timer = *real[s]; break;
        }
        if (tamper) {
            // The slot is read again here because Construct and Copy have replaced the object that
            // the reference above was bound to.
            tamper(index, *real[t]);
        }

        // The model decides which kind of result is compared. A bool is compared directly, a
        // number by its bits, so that a NaN result can still agree.
        if (expected.isBool ? actual.boolean != expected.boolean
                            : expected.has && !SameBits(actual.number, expected.number)) {
            return Divergence{index, "result " + (expected.isBool ? std::to_string(actual.boolean) : Bits(actual.number)) +
                                         ", model " + (expected.isBool ? std::to_string(expected.boolean) : Bits(expected.number))};
        }
        if (scripted_timing::Calls() != m.calls) {
            return Divergence{index, "the system calls differ from the model's"};
        }
        // Frequency queries are not counted here; the call lists compared above cover them.
        if (scripted_timing::PendingCounterEntries() != 0 || scripted_timing::PendingTickCounts() != 0 ||
            scripted_timing::Overrun()) {
            return Divergence{index, "the timer read the clocks a different number of times than the model"};
        }
        // Both timers are checked after every step, so a step that disturbs the timer it was not
        // aimed at is noticed at once.
        for (int slot = 0; slot < kTimers; ++slot) {
            if (std::optional<std::string> difference = CompareFields(slot, *real[slot], model[slot].f)) {
                return Divergence{index, *difference};
            }
        }
    }
    return std::nullopt;
}

namespace {

// Values where rounding, comparison or range are at their edges. With a frequency of 1000, for
// example, SyncTime of the largest double makes TimeCount infinite, and a NaN interval makes the
// model's Passed false whatever the count.
constexpr double kSpecialDoubles[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 1e-3, 1e9, 1e300, -1e300,
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
};

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    // Fills every field whatever the operation, so the choice of operation does not shift the
    // later draws. The order of the draws is part of what a seed means: reordering or adding one
    // changes the sequences of existing seeds, including the fixed seed in the test.
    Step Next() {
        Step step;
        step.op = static_cast<Op>(Below(kOpCount));
        step.target = static_cast<uint8_t>(Below(kTimers));
        step.source = static_cast<uint8_t>(Below(kTimers));
        step.flag = Below(2) == 1;
        step.argument = Double();
        step.counter[0] = Counter();
        step.counter[1] = Counter();
        step.tick = Tick();
        step.frequency = Frequency();
        return step;
    }

private:
    // n must be above 0, as it is the divisor.
    uint64_t Below(uint64_t n) { return rng_() % n; }

    double Double() {
        switch (Below(4)) {
            case 0: return kSpecialDoubles[Below(std::size(kSpecialDoubles))];
            case 1: return std::uniform_real_distribution<double>(-10.0, 10.0)(rng_);
            case 2: return static_cast<double>(Below(2000)) / 1000.0;  // around the typical intervals
            default: {
                // Any 64-bit pattern can come up here, including NaNs with unusual payloads and
                // subnormals; memcpy turns the bits into a double without breaking the aliasing
                // rules.
                const uint64_t bits = rng_();
                double any;
                std::memcpy(&any, &bits, sizeof any);
                return any;
            }
        }
    }

    // Half of the draws (6 to 11) move forwards from the previous reading. Failures and the two
    // extreme values leave counter_ alone, so the walk goes on from where it was.
    std::optional<int64_t> Counter() {
        switch (Below(12)) {
            case 0: return std::nullopt;                                                 // failure
            case 1: return counter_;                                                     // no time passed
            case 2: return counter_ -= static_cast<int64_t>(Below(1'000'000));           // backwards
            // Gives 2^53 - 8 to 2^53 + 7. From 2^53 on a double no longer holds every integer:
            // 2^53 + 1 becomes 2^53, so both sides must round the count alike.
            case 3: return counter_ = (int64_t{1} << 53) - 8 + static_cast<int64_t>(Below(16));  // 2^53
            case 4: return counter_ = static_cast<int64_t>(rng_());                      // anywhere
            case 5: return Below(2) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
            default: return counter_ += static_cast<int64_t>(Below(20'000'000));        // forwards
        }
    }

    uint32_t Tick() {
        switch (Below(8)) {
            case 0: return tick_;
            case 1: return tick_ = 0xFFFFFFFFu - static_cast<uint32_t>(Below(64));  // just before the wrap
            case 2: return tick_ -= static_cast<uint32_t>(Below(1000));            // backwards
            case 3: return tick_ = static_cast<uint32_t>(rng_());
            // Unsigned addition wraps: from 0xFFFFFFF0, a step of 32 gives 0x10, and the model's
            // elapsed time is still 32.
            default: return tick_ += static_cast<uint32_t>(Below(100'000));       // forwards, across 2^32 too
        }
    }

    std::optional<int64_t> Frequency() {
        // A frequency of 0 makes the divisions give infinity, or NaN for 0 / 0, and -1 turns the
        // sign of the result.
        constexpr int64_t kFrequencies[] = {1, 1000, 3'579'545, 10'000'000, int64_t{1} << 40, 0, -1};
        if (Below(8) == 0) return std::nullopt;
        return kFrequencies[Below(std::size(kFrequencies))];
    }

    std::mt19937_64 rng_;
    int64_t counter_ = 0;
    uint32_t tick_ = 0;
};

}  // namespace

std::vector<Step> Generate(uint64_t seed, size_t maxSteps) {
    Generator generator(seed);
    // The length has its own random stream, so a different maxSteps changes how many steps there
    // are but not what the first ones contain. The length runs from 1 to maxSteps, which must not
    // be 0.
    std::mt19937_64 lengths(seed ^ 0x9E3779B97F4A7C15ull);
    std::vector<Step> steps(1 + lengths() % maxSteps);
    for (Step& step : steps) step = generator.Next();
    return steps;
}

std::vector<Step> Decode(const uint8_t* data, size_t size) {
    // Each step takes a few bytes; the rest of its readings come from a generator seeded by them,
    // so that short inputs still reach every kind of value.
    std::vector<Step> steps;
    size_t at = 0;
    // Four bytes make a step, and a remainder of one to three bytes is ignored: 7 bytes give one
    // step. At most 256 steps are decoded.
    while (at + 4 <= size && steps.size() < 256) {
        // Only four of the eight bytes are copied in, so the others must already be zero for the
        // same input to give the same step.
        uint64_t seed = 0;
        std::memcpy(&seed, data + at, 4);
        // A fresh generator for each step makes it depend on its own four bytes alone, so removing
        // one group leaves the other steps as they were.
        Generator generator(seed);
        Step step = generator.Next();
        // The drawn choices are replaced by ones read straight from the bytes. A first byte of 14
        // gives 14 % 12 = 2, Tick; a second byte of 3 gives target 1 and source 1.
        step.op = static_cast<Op>(data[at] % kOpCount);
        step.target = static_cast<uint8_t>(data[at + 1] % kTimers);
        step.source = static_cast<uint8_t>((data[at + 1] >> 1) % kTimers);
        steps.push_back(step);
        at += 4;
    }
    return steps;
}

// Removes one step at a time for as long as some divergence remains, not necessarily the original
// one. A sequence that agrees with the model is returned unchanged.
std::vector<Step> Shrink(std::vector<Step> steps) {
    std::optional<Divergence> divergence = Replay(steps);
    if (!divergence) return steps;
    // Steps after the divergence cannot have caused it. Cutting here and after each removal keeps
    // the diverging step last, as the test's message says.
    steps.resize(divergence->step + 1);
    bool removed = true;
    while (removed) {
        removed = false;
        for (size_t i = 0; i < steps.size(); ++i) {
            std::vector<Step> shorter = steps;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
            if (std::optional<Divergence> still = Replay(shorter)) {
                shorter.resize(still->step + 1);
                steps = shorter;
                removed = true;
                // The search starts again from the first step, since a removal can make an earlier
                // step unnecessary. Each success shortens the sequence, so the loop ends, and then
                // no single step can be left out.
                break;
            }
        }
    }
    return steps;
}

std::string Describe(const std::vector<Step>& steps) {
    // Indexed by the value of Op, so the names must stay in the order of the enum.
    static const char* const kNames[] = {"Construct", "GetGoodTick", "GetTick", "GetTime", "SyncTime",
                                         "GetIfTimeHasPassed", "ResetTimer", "SetUseFastTimer",
                                         "GetUndevidedTime", "GetFreqency", "Copy", "Assign"};
    std::ostringstream out;
    out.precision(17);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // Without the conversion to int, the uint8_t target would be printed as a character.
        out << "  " << i << ": timer " << int(s.target) << " " << kNames[static_cast<int>(s.op)];
        if (s.op == Op::Sync || s.op == Op::Passed) out << "(" << s.argument << ")";
        if (s.op == Op::SetFast) out << "(" << (s.flag ? "true" : "false") << ")";
        if (s.op == Op::Copy || s.op == Op::Assign) out << " from timer " << int(s.source);
        // All readings of the step are printed, also those its operation does not ask for.
        out << "  counter ";
        for (const auto& c : s.counter) out << (c ? std::to_string(*c) : std::string("fail")) << " ";
        out << " tick " << s.tick << "  frequency " << (s.frequency ? std::to_string(*s.frequency) : "fail") << "\n";
    }
    return out.str();
}

}  // namespace differential
