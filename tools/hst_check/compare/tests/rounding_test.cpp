// The rounding models: what 24-bit rounding can explain and what it cannot, and the exact-difference
// and wrap models replayed on records.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "Rounding.h"

namespace hst::compare {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Rounding, SameDoubleIsBitForBitButAnyNaNIsAnyNaN) {
    EXPECT_TRUE(SameDouble(kNaN, std::bit_cast<double>(uint64_t{0xFFF8000000000123ull})));
    EXPECT_FALSE(SameDouble(0.0, -0.0));
    EXPECT_FALSE(SameDouble(1.0, std::nextafter(1.0, 2.0)));
    EXPECT_FALSE(SameDouble(kNaN, kInfinity));
}

TEST(Rounding, ToDoubleRoundsOnceToTheNearestEven) {
    struct Case {
        int64_t value;
        double rounded;
    };
    const Case cases[] = {
        {0, 0.0},
        {-1000, -1000.0},
        {(int64_t{1} << 53) + 1, 9007199254740992.0},  // a tie: to the even neighbour below
        {(int64_t{1} << 53) + 3, 9007199254740996.0},  // a tie: to the even neighbour above
        {4611686018427554570, 4611686018427554816.0},
        {-4611686018427554570, -4611686018427554816.0},
        {INT64_MAX, 9223372036854775808.0},
        {INT64_MIN, -9223372036854775808.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::bit_cast<uint64_t>(ToDouble(c.value)), std::bit_cast<uint64_t>(c.rounded)) << c.value;
    }
}

TEST(Rounding, LargerFiniteLeavesOutWhatIsNotFinite) {
    EXPECT_EQ(LargerFinite(-3.0, 2.0), 3.0);
    EXPECT_EQ(LargerFinite(kNaN, 2.0), 2.0);
    EXPECT_EQ(LargerFinite(-kInfinity, kNaN), 0.0);
}

struct Case {
    const char* what;
    double a;
    double b;
    Rounding24 rounding;
    bool within;
};

TEST(Rounding, WithinRoundingAt24Bits) {
    const Rounding24 counts{true, 1000.0, 0.0};        // counts of a reading near 8e9
    const Rounding24 none{false, 1000.0, 0.0};         // a step where 24 bits round nothing
    const Rounding24 zeroFrequency{true, 1.0, 0.0};
    const Case cases[] = {
        {"equal", 5.0, 5.0, none, true},
        {"counts within the counts' rounding", 8e9, 8e9 + 900.0, counts, true},
        {"counts beyond it", 8e9, 8e9 + 9000.0, counts, false},
        {"beyond it, where 24 bits round nothing", 8e9, 8e9 + 1.0, none, false},
        {"a result rounded to 24 bits itself", 3.0, 3.0 * (1 + 1.0 / 16777216.0), Rounding24{true, 0.0, 0.0}, true},
        {"NaN against a number", kNaN, 1.0, counts, false},
        {"0/0 against x/0 with counts within rounding", kNaN, kInfinity, zeroFrequency, true},
        {"the largest double rounded up to infinity", kLargest, kInfinity, counts, true},
        {"a smaller double is not", kLargest / 2, kInfinity, counts, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithinRounding24(c.a, c.b, c.rounding), c.within) << c.what;
        EXPECT_EQ(WithinRounding24(c.b, c.a, c.rounding), c.within) << c.what << ", the other way";
    }
}

TEST(Rounding, RoundingAt24ScalesWithTheReadingsAndAccumulators) {
    Step reading{.kind = StepKind::kVirtual, .slot = Slot::kGetTime};
    TimerState timer;
    timer.live = true;
    timer.SetDouble(FieldId::kLastCount, 1e9);
    timer.SetDouble(FieldId::kTimeCount, 4e12);
    timer.SetDouble(FieldId::kFrequency, 1e7);
    const ClockState clock{.counter = 2000000000, .frequency = 10000000};
    const Rounding24 rounding = RoundingAt24(reading, &timer, clock);
    EXPECT_TRUE(rounding.possible);
    EXPECT_DOUBLE_EQ(rounding.counts, 4e12 / 8388608.0);
    EXPECT_EQ(rounding.frequency, 1e7);

    timer.SetFlag(FieldId::kUseFastTimer, true);  // reads the tick count, not the counter
    timer.SetDouble(FieldId::kTimeCount, 0.0);
    const ClockState ticks{.counter = int64_t{1} << 62, .tickCount = 4000000000u};
    EXPECT_DOUBLE_EQ(RoundingAt24(reading, &timer, ticks).counts, 4e9 / 8388608.0);

    const Step reset{.kind = StepKind::kVirtual, .slot = Slot::kResetTimer};
    EXPECT_FALSE(RoundingAt24(reset, &timer, clock).possible);
}

// A timer in high-resolution mode whose LastCount is an integer past 2^53, and the records of a
// GetGoodTick by this module (counter rounded first) and by the x87 unit (exact difference).
struct Beyond2To53 {
    Step step{.kind = StepKind::kVirtual, .slot = Slot::kGetGoodTick};
    TimerState before;
    ClockState clock{.counter = (int64_t{1} << 54) + 3, .frequency = 1000};
    StepRecord ours;
    StepRecord other;

    Beyond2To53() {
        before.live = true;
        before.SetDouble(FieldId::kLastCount, static_cast<double>(int64_t{1} << 54));
        before.SetDouble(FieldId::kFrequency, 1000.0);
        const double reading = static_cast<double>(clock.counter);  // 2^54 + 4: rounded
        ours = Recorded(reading - before.Double(FieldId::kLastCount), reading);
        other = Recorded(3.0, reading);
    }
    StepRecord Recorded(double result, double lastCount) const {
        StepRecord record;
        record.SetResult(result);
        record.timers = {before};
        record.timers[0].SetDouble(FieldId::kLastCount, lastCount);
        return record;
    }
};

TEST(Rounding, TheExactDifferenceModelSeesOnlyTheX87sDifference) {
    Beyond2To53 x87;
    EXPECT_EQ(x87.ours.ResultDouble(), 4.0);
    EXPECT_TRUE(ShowsX87ExactDifference(x87.step, x87.before, x87.clock, x87.ours, x87.other));
    // Swapped, off by more, or with a counter a double holds whole: no such rounding.
    EXPECT_FALSE(ShowsX87ExactDifference(x87.step, x87.before, x87.clock, x87.other, x87.ours));
    const StepRecord further = x87.Recorded(2.0, x87.ours.Timer(0).Double(FieldId::kLastCount));
    EXPECT_FALSE(ShowsX87ExactDifference(x87.step, x87.before, x87.clock, x87.ours, further));
    ClockState whole = x87.clock;
    whole.counter = (int64_t{1} << 54) + 4;
    EXPECT_FALSE(ShowsX87ExactDifference(x87.step, x87.before, whole, x87.ours, x87.other));
    ClockState failing = x87.clock;
    failing.fails = true;
    EXPECT_FALSE(ShowsX87ExactDifference(x87.step, x87.before, failing, x87.ours, x87.other));
}

TEST(Rounding, TheWrapModelSeesTheTrueAndThePlainDifference) {
    const Step step{.kind = StepKind::kVirtual, .slot = Slot::kGetGoodTick};
    TimerState before;
    before.live = true;
    before.SetFlag(FieldId::kUseFastTimer, true);
    before.SetDouble(FieldId::kLastCount, 4294967290.0);
    const ClockState clock{.tickCount = 10};
    const auto recorded = [&](double result) {
        StepRecord record;
        record.SetResult(result);
        record.timers = {before};
        record.timers[0].SetDouble(FieldId::kLastCount, 10.0);
        return record;
    };
    EXPECT_TRUE(ShowsMendedWrap(step, before, clock, recorded(16.0), recorded(-4294967280.0)));
    EXPECT_FALSE(ShowsMendedWrap(step, before, clock, recorded(-4294967280.0), recorded(16.0)));
    EXPECT_FALSE(ShowsMendedWrap(step, before, clock, recorded(16.0), recorded(0.0)));
    TimerState slow = before;
    slow.SetFlag(FieldId::kUseFastTimer, false);
    EXPECT_FALSE(ShowsMendedWrap(step, slow, clock, recorded(16.0), recorded(-4294967280.0)));
}

// GetIfTimeHasPassed is strict, as the module is: PassedCount / Frequency equal to the interval
// has not passed, and keeps its count; one count more has, and starts again from 0. A model that
// said "passed" at equality would take the module's own record there for another's.
struct Interval {
    Step step{.kind = StepKind::kVirtual, .slot = Slot::kGetIfTimeHasPassed, .argument = 0.5};
    TimerState before;

    Interval() {
        before.live = true;
        before.SetDouble(FieldId::kFrequency, 1000.0);
        before.SetDouble(FieldId::kLastCount, 100.0);
        before.SetDouble(FieldId::kPassedCount, 200.0);
    }
    StepRecord Recorded(bool passed, double passedCount, double lastCount) const {
        StepRecord record;
        record.SetResult(passed);
        record.timers = {before};
        record.timers[0].SetDouble(FieldId::kPassedCount, passedCount);
        record.timers[0].SetDouble(FieldId::kLastCount, lastCount);
        return record;
    }
};

TEST(Rounding, AnIntervalEqualToTheTimePassedHasNotPassed) {
    const Interval interval;
    // 200 counts before and 300 now: 500 / 1000 = 0.5, the interval itself.
    EXPECT_TRUE(ShowsCounts(interval.step, interval.before, 300.0, 400.0, interval.Recorded(false, 500.0, 400.0)));
    EXPECT_FALSE(ShowsCounts(interval.step, interval.before, 300.0, 400.0, interval.Recorded(true, 0.0, 400.0)));
    // One count more has passed.
    EXPECT_TRUE(ShowsCounts(interval.step, interval.before, 301.0, 401.0, interval.Recorded(true, 0.0, 401.0)));
    EXPECT_FALSE(ShowsCounts(interval.step, interval.before, 301.0, 401.0, interval.Recorded(false, 501.0, 401.0)));
    // A NaN interval never passes: the comparison is unordered.
    Interval nan;
    nan.step.argument = kNaN;
    EXPECT_TRUE(ShowsCounts(nan.step, nan.before, 300.0, 400.0, nan.Recorded(false, 500.0, 400.0)));
    EXPECT_FALSE(ShowsCounts(nan.step, nan.before, 300.0, 400.0, nan.Recorded(true, 0.0, 400.0)));
}

TEST(Rounding, TheWrapModelKeepsTheIntervalStrict) {
    // Fast-timer mode across the tick count's wrap: 16 ms truly passed, an interval of 0.016.
    Interval interval;
    interval.step.argument = 0.016;
    interval.before.SetFlag(FieldId::kUseFastTimer, true);
    interval.before.SetDouble(FieldId::kLastCount, 4294967290.0);
    interval.before.SetDouble(FieldId::kPassedCount, 0.0);
    const ClockState clock{.tickCount = 10};
    const StepRecord ours = interval.Recorded(false, 16.0, 10.0);  // equal: not passed
    const StepRecord other = interval.Recorded(false, -4294967280.0, 10.0);
    EXPECT_TRUE(ShowsMendedWrap(interval.step, interval.before, clock, ours, other));
    EXPECT_FALSE(ShowsMendedWrap(interval.step, interval.before, clock, interval.Recorded(true, 0.0, 10.0), other));
}

}  // namespace
}  // namespace hst::compare
