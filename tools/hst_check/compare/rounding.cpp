/*
 * Decides whether two differing results of one step can be put down to floating-point rounding or
 * to the wrap of the tick count. RoundingAt24 derives from the state before the step how far
 * counts may be off, and WithinRounding24 applies that to a pair of values. The two checks at the
 * end instead recompute the step through ModelReader, once with each side's count, and hold only
 * if both records match their own model in result, LastCount and accumulators.
 */
#include "Rounding.h"

#include <bit>
#include <cmath>
#include <limits>

namespace hst::compare {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kTickWrap = 4294967296.0;  // 2^32: the tick count's period in milliseconds
constexpr double kTwoTo23 = 8388608.0;
constexpr double kTwoTo20 = 1048576.0;
// Doubles below this convert to int64_t: LastCount and the counter stay far below it.
constexpr double kInt64Range = 9.2e18;

// False for NaN as well as for the infinities, since a comparison with NaN is false.
bool Finite(double value) { return std::fabs(value) <= kLargest; }

bool Integral(double value) {
    // The range test is what makes a later cast to int64_t defined.
    return Finite(value) && std::fabs(value) < kInt64Range && value == std::trunc(value);
}

// What a reader returns, and the accumulators it leaves, from the counts it takes.
struct Reader {
    double result = 0.0;
    bool passed = false;
    double passedCount = 0.0;
    double timeCount = 0.0;
};

// Starts from the accumulators before the step, so those a slot does not touch are expected
// unchanged. With counts 5000, Frequency 1000 and TimeCount 2000, kGetTick gives 5, while kGetTime
// gives 7 and leaves 7000. False means the slot is not modelled.
bool ModelReader(const Step& step, const TimerState& before, double counts, Reader& reader) {
    reader.passedCount = before.Double(FieldId::kPassedCount);
    reader.timeCount = before.Double(FieldId::kTimeCount);
    const bool fast = before.Flag(FieldId::kUseFastTimer);
    const double frequency = before.Double(FieldId::kFrequency);
    switch (step.slot) {
    case Slot::kGetGoodTick: reader.result = counts; return true;
    case Slot::kGetTick: reader.result = counts / frequency; return true;
    case Slot::kGetTime:
        reader.timeCount += counts;
        reader.result = fast ? reader.timeCount : reader.timeCount / frequency;
        return true;
    case Slot::kGetIfTimeHasPassed:
        reader.passedCount += counts;
        // Strictly greater, and the excess is dropped: at Frequency 1000 and argument 2, a count
        // of 2000 does not pass and is kept, while 2100 passes and leaves 0.
        if (reader.passedCount / frequency > step.argument) {
            reader.passedCount = 0.0;
            reader.passed = true;
        }
        return true;
    default: return false;
    }
}

}  // namespace

double ToDouble(int64_t value) {
    // Both parts are exact doubles, so their sum is rounded once.
    const auto high = static_cast<int32_t>(value >> 32);
    // The high half carries the sign and the low half must stay unsigned: -1 splits into -1 and
    // 4294967295, and -4294967296 + 4294967295 is -1 again.
    const auto low = static_cast<uint32_t>(value & 0xFFFFFFFF);
    return static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
}

bool SameDouble(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    // Comparing bits keeps 0.0 and -0.0 apart, which == would not.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Compares magnitudes and passes over NaN and infinity, so that one such field does not spoil the
// tolerance: (-3, 2) gives 3, (NaN, 2) gives 2, and two non-finite values give 0.
double LargerFinite(double a, double b) {
    const double x = std::fabs(a);
    const double y = std::fabs(b);
    if (!Finite(x)) {
        return Finite(y) ? y : 0.0;
    }
    return !Finite(y) || x > y ? x : y;
}

bool ShowsCounts(const Step& step, const TimerState& before, double counts, double reading, const StepRecord& after) {
    Reader reader;
    if (!ModelReader(step, before, counts, reader)) {
        return false;
    }
    // The reading must have become the new LastCount, so a matching result alone is not enough.
    const TimerState& timer = after.Timer(step.target);
    const bool sameResult = step.slot == Slot::kGetIfTimeHasPassed ? after.ResultFlag() == reader.passed
                                                                    : SameDouble(after.ResultDouble(), reader.result);
    return sameResult && SameDouble(timer.Double(FieldId::kLastCount), reading) &&
           SameDouble(timer.Double(FieldId::kPassedCount), reader.passedCount) &&
           SameDouble(timer.Double(FieldId::kTimeCount), reader.timeCount);
}

Rounding24 RoundingAt24(const Step& step, const TimerState* before, const ClockState& clock) {
    Rounding24 rounding;
    // Readings compute counts; SyncTime multiplies, which only 24 bits round.
    rounding.possible = IsReading(step) || (step.kind == StepKind::kVirtual && step.slot == Slot::kSyncTime);
    double inputs = std::fabs(ToDouble(clock.counter));
    double sums = 0.0;
    if (before != nullptr && before->live) {
        if (before->Flag(FieldId::kUseFastTimer)) {
            inputs = static_cast<double>(clock.tickCount);  // fast-timer mode reads the tick count
        }
        inputs = LargerFinite(inputs, before->Double(FieldId::kLastCount));
        sums = LargerFinite(before->Double(FieldId::kPassedCount), before->Double(FieldId::kTimeCount));
        rounding.frequency = before->Double(FieldId::kFrequency);
    }
    // Neighbouring 24-bit values around v lie at most v / 2^23 apart, so a largest input of
    // 8388608 allows one count. The largest of the inputs and sums decides, as its rounding is the
    // coarsest.
    rounding.counts = rounding.possible ? LargerFinite(inputs, sums) / kTwoTo23 : 0.0;
    return rounding;
}

bool WithinRounding24(double a, double b, const Rounding24& rounding) {
    if (SameDouble(a, b)) {
        return true;
    }
    if (!rounding.possible) {
        return false;
    }
    // Has to come before the NaN test below, which would refuse this pair.
    if (!Finite(a) && !Finite(b) && rounding.frequency == 0.0 && rounding.counts > 0.0) {
        return true;  // counts within rounding, divided by a Frequency of 0: 0/0 against x/0
    }
    if (std::isnan(a) || std::isnan(b)) {
        return false;
    }
    const double x = std::fabs(a);
    const double y = std::fabs(b);
    if (x == kInfinity || y == kInfinity) {
        // At 24-bit precision the largest doubles round up to infinity.
        const double finite = x == kInfinity ? y : x;
        // Two infinities that get here differ in sign, as equal ones returned at the top, and are
        // refused.
        return finite != kInfinity && finite >= kLargest * (1.0 - 1.0 / kTwoTo23);
    }
    // The same bound serves counts and counts divided by Frequency, so both errors are added, plus
    // a relative share: counts 1, Frequency 1000 and values near 1048576 allow about 1 + 0.001 +
    // 1.
    double allowed = rounding.counts;
    if (rounding.frequency > 0.0 && rounding.frequency < kInfinity) {
        allowed += rounding.counts / rounding.frequency;
    }
    allowed += (x > y ? x : y) / kTwoTo20;
    return std::fabs(a - b) <= allowed;
}

bool ShowsX87ExactDifference(const Step& step, const TimerState& before, const ClockState& clock,
                             const StepRecord& ours, const StepRecord& other) {
    if (!IsReading(step) || !before.live || before.Flag(FieldId::kUseFastTimer) || clock.fails) {
        return false;
    }
    const double last = before.Double(FieldId::kLastCount);
    const double reading = ToDouble(clock.counter);
    // Only a counter that a double cannot hold whole rounds differently.
    if (!Integral(last) || std::fabs(reading) >= kInt64Range || static_cast<int64_t>(reading) == clock.counter) {
        return false;
    }
    // Subtracts as integers before converting. With that counter and a LastCount of
    // 9007199254740000, ours must show 992 and the other record 993; swapping the records changes
    // the answer.
    const double exact = ToDouble(clock.counter - static_cast<int64_t>(last));
    return ShowsCounts(step, before, reading - last, reading, ours) && ShowsCounts(step, before, exact, reading, other);
}

bool ShowsMendedWrap(const Step& step, const TimerState& before, const ClockState& clock, const StepRecord& ours,
                     const StepRecord& other) {
    if (!IsReading(step) || !before.live || !before.Flag(FieldId::kUseFastTimer)) {
        return false;
    }
    const double ticks = static_cast<double>(clock.tickCount);
    const double plain = ticks - before.Double(FieldId::kLastCount);
    // Only a tick count below LastCount is a wrap: from 4294967290 to 10 the plain difference is
    // -4294967280, which the other record must show, and adding 2^32 gives the 16 that ours must
    // show.
    return plain < 0.0 && ShowsCounts(step, before, plain + kTickWrap, ticks, ours) &&
           ShowsCounts(step, before, plain, ticks, other);
}

}  // namespace hst::compare
