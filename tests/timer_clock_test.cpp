// The clock queries: GetTick, GetTime, SyncTime, GetIfTimeHasPassed, GetUndevidedTime, GetFreqency.
// The scripted counter runs at 1000 ticks per second, so every expected value here is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "AllocationHooks.h"
#include "OwnVtable.h"
#include "TimerTestSupport.h"

namespace {

// NaN compares unequal to everything, itself included, so results that may be NaN are checked with
// isnan or by their bits.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();

class ClockTest : public ScriptedClockTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, so the rate set next is the one the tests see. At 1000
        // counts per second a counter tick and a tick-count millisecond have the same size, which
        // lets the fast-mode tests use plain numbers.
        ScriptedClockTest::SetUp();
        scripted_timing::SetFrequency(1'000);
    }
};

// One call of GetIfTimeHasPassed: the counter it reads (nullopt: the query fails), the interval,
// and what it must answer and leave in PassedCount.
struct IntervalCall {
    // Counters are absolute readings, not steps: 600 followed by 1200 means 600 counts in each of
    // the two calls.
    std::optional<int64_t> counter;
    double interval;
    bool passed;
    // Held in counts, not seconds: 0.6 s is 600 here. It falls to 0 whenever the answer is true.
    double passedCount;
};

// The calls of one case run in order on a single timer, so each entry depends on the last reading
// and the sum left by the entries before it.
struct IntervalCase {
    const char* name;
    std::vector<IntervalCall> calls;
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

class IntervalTest : public ClockTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalTest, AnswersAndAccumulatesAsScripted) {
    // Starting at 0 makes the first counter value of a case equal to the counts elapsed.
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    int index = 0;
    for (const IntervalCall& call : GetParam().calls) {
        if (call.counter) {
            scripted_timing::PushCounter(*call.counter);
        } else {
            // A failed query contributes 0 counts and keeps the last reading, yet the comparison
            // with the interval still takes place.
            scripted_timing::PushCounterFailure();
        }
        EXPECT_EQ(timer.GetIfTimeHasPassed(call.interval), call.passed) << "call " << index;
        // The sum is checked after every call, because a wrong sum might change an answer only
        // several calls later.
        EXPECT_EQ(TimerState::Of(timer).passedCount, call.passedCount) << "call " << index;
        ++index;
    }
}

const std::nullopt_t kFails = std::nullopt;

// The sum is divided by the frequency and must be strictly greater than the interval: 1000 counts
// against 1.0 s is false, 1001 is true. In the failed-reading case 500 counts stay gathered, and
// 0.5 > 0.4 passes; the next reading adds 900 - 500 = 400, and 0.4 > 0.3 passes again. When the
// counter goes back from 800 to 300, the sum drops by 500 to 300. A negative interval passes even
// with no counts, since 0 is greater than it.
INSTANTIATE_TEST_SUITE_P(
    Intervals, IntervalTest,
    ::testing::Values(
        // Each true drops the 0.2 s beyond the interval: true every 1.2 s, not every second.
        IntervalCase{"OneSecondAtSixTenths",
                     {{600, 1.0, false, 600}, {1200, 1.0, true, 0}, {1800, 1.0, false, 600}, {2400, 1.0, true, 0}}},
        IntervalCase{"EqualIsNotPassed", {{1000, 1.0, false, 1000}, {1001, 1.0, true, 0}}},
        IntervalCase{"ZeroInterval", {{0, 0.0, false, 0}, {1, 0.0, true, 0}, {kFails, 0.0, false, 0}, {2, 0.0, true, 0}}},
        IntervalCase{"NaNNeverPassesAndKeepsAccumulating",
                     {{5000, kNaN, false, 5000}, {9000, kNaN, false, 9000}, {9001, 1.0, true, 0}}},
        IntervalCase{"InfinityNeverPasses", {{4'000'000'000'000, kInfinity, false, 4e12}, {8'000'000'000'000, 1e10, false, 8e12},
                                             {8'000'000'000'001, 8e9, true, 0}}},
        IntervalCase{"NegativeIntervalsAlwaysPass",
                     {{10, -1.0, true, 0}, {10, -1.0, true, 0}, {20, -kInfinity, true, 0}, {kFails, -kDenormal, true, 0}}},
        IntervalCase{"AFailedReadingStillComparesWithASmallerInterval",
                     {{500, 1.0, false, 500}, {kFails, 0.4, true, 0}, {900, 0.3, true, 0}}},
        IntervalCase{"CountsGoingBackLowerTheSum", {{800, 1.0, false, 800}, {300, 1.0, false, 300}}}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return info.param.name; });

TEST_F(ClockTest, TheFirstReadingsMeasureFromConstruction) {
    // The start reading is 1000, so GetTime sees 250 counts and GetTick, measuring from 1250, sees
    // 10.
    ScriptConstruction(1'000);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushCounter(1'250);
    EXPECT_EQ(timer.GetTime(), 0.25) << "seconds since construction took its reading";
    scripted_timing::PushCounter(1'260);
    EXPECT_EQ(timer.GetTick(), 0.01) << "only the time between the two calls";
}

TEST_F(ClockTest, AllReadersShareOneLastReading) {
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    // Each reader moves the one shared last reading. GetTime gathers 100 counts, GetTick takes the
    // next 300 for itself, and GetTime then adds only 1000 - 400 = 600, which makes 700 counts or
    // 0.7 s. Calling one reader therefore shortens what the next one sees.
    scripted_timing::PushCounter(100);
    EXPECT_EQ(timer.GetTime(), 0.1);
    scripted_timing::PushCounter(400);
    EXPECT_EQ(timer.GetTick(), 0.3);
    scripted_timing::PushCounter(1'000);
    EXPECT_EQ(timer.GetTime(), 0.7) << "the clock misses the counts GetTick took";
    scripted_timing::PushCounter(1'900);
    EXPECT_FALSE(timer.GetIfTimeHasPassed(1.0)) << "0.9 s since the last reading by anyone";
}

TEST_F(ClockTest, SyncTimeSetsTheClockAndTheNextReadingAddsFromThePreviousOne) {
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushCounter(500);
    EXPECT_EQ(timer.GetTime(), 0.5);
    TakeCalls();
    // SyncTime replaces the gathered counts with 10 × 1000 and leaves the last reading at 500. The
    // next GetTime adds 700 - 500 = 200, giving 10,200 counts or 10.2 s.
    timer.SyncTime(10.0);
    EXPECT_TRUE(TakeCalls().empty()) << "SyncTime reads no counter";
    EXPECT_EQ(TimerState::Of(timer).timeCount, 10'000.0);
    EXPECT_EQ(TimerState::Of(timer).lastCount, 500.0);
    scripted_timing::PushCounter(700);
    EXPECT_EQ(timer.GetTime(), 10.2) << "plus the 0.2 s since the previous reading, before SyncTime";

    scripted_timing::PushCounter(2'000);
    // ResetTimer moves the last reading to 2000, so the set time does not pick up the counts that
    // ran before it: 1000 + 250 counts is 1.25 s.
    timer.ResetTimer();
    timer.SyncTime(1.0);
    scripted_timing::PushCounter(2'250);
    EXPECT_EQ(timer.GetTime(), 1.25) << "after ResetTimer: plus the time since the reset";
}

TEST_F(ClockTest, FastTimerModeKeepsTheClockInUndividedCounts) {
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    // The switch takes its own tick-count reading, 100, from which the next call measures.
    scripted_timing::PushTickCount(100);
    timer.SetUseFastTimer(true);

    // In this mode GetTime returns the gathered value without dividing, while SyncTime still
    // multiplies by the frequency. A value set as 2.0 therefore comes back as 2000 plus the 30 ms
    // since the switch.
    timer.SyncTime(2.0);
    EXPECT_EQ(TimerState::Of(timer).timeCount, 2'000.0) << "multiplied by the counter frequency";
    scripted_timing::PushTickCount(130);
    EXPECT_EQ(timer.GetTime(), 2'030.0) << "2 s in counter ticks plus 30 ms, undivided";

    // Only the gathered value becomes 0; the last reading stays at 130, so the next call gives 175
    // - 130 = 45.
    timer.SyncTime(0.0);
    scripted_timing::PushTickCount(175);
    EXPECT_EQ(timer.GetTime(), 45.0) << "the milliseconds since the previous reading";
    scripted_timing::PushTickCount(195);
    // Unlike GetTime, GetTick and GetIfTimeHasPassed divide in both modes: (195 - 175) / 1000 =
    // 0.02.
    EXPECT_EQ(timer.GetTick(), 0.02) << "milliseconds divided by the counter frequency";
    scripted_timing::PushTickCount(2'195);
    EXPECT_FALSE(timer.GetIfTimeHasPassed(2.0)) << "2000 ms / 1000 is not beyond 2";
    // One more millisecond brings the sum to 2001, and 2.001 is greater than 2.
    scripted_timing::PushTickCount(2'196);
    EXPECT_TRUE(timer.GetIfTimeHasPassed(2.0));
}

TEST_F(ClockTest, SwitchingModesConvertsNeitherAccumulator) {
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushCounter(3'000);
    EXPECT_EQ(timer.GetTime(), 3.0);
    // Leaves 500 counts in the interval sum, so that both sums hold something when the mode
    // changes.
    scripted_timing::PushCounter(3'500);
    EXPECT_FALSE(timer.GetIfTimeHasPassed(100.0));

    scripted_timing::PushTickCount(1'000);
    // The switch takes a new last reading, here 1000, but leaves the two sums as they are.
    timer.SetUseFastTimer(true);
    EXPECT_EQ(TimerState::Of(timer).timeCount, 3'000.0);
    EXPECT_EQ(TimerState::Of(timer).passedCount, 500.0);
    scripted_timing::PushTickCount(1'040);
    EXPECT_EQ(timer.GetTime(), 3'040.0) << "counter ticks from before the switch plus milliseconds";
    EXPECT_EQ(timer.GetFreqency(), 1'000.0);
    // Needs a scripted counter although the timer is in tick-count mode: this query goes to the
    // counter itself and neither uses nor moves the last reading.
    scripted_timing::PushCounter(123'456);
    EXPECT_EQ(timer.GetUndevidedTime(), 123'456.0) << "the counter, whatever the mode";

    // After the switch back the last reading is 9000. GetTime then holds 3000 + 40 + 100 = 3140
    // and, back in counter mode, divides it to 3.14.
    scripted_timing::PushCounter(9'000);
    timer.SetUseFastTimer(false);
    scripted_timing::PushCounter(9'100);
    EXPECT_EQ(timer.GetTime(), 3.14) << "the milliseconds gathered stay, divided with the rest";
    scripted_timing::PushCounter(9'200);
    EXPECT_FALSE(timer.GetIfTimeHasPassed(100.0));
    // 500 from before both switches plus 9200 - 9100 = 100.
    EXPECT_EQ(TimerState::Of(timer).passedCount, 600.0);
}

TEST_F(ClockTest, UndividedTimeIsTheRawCounterAndTouchesNoField) {
    ScriptConstruction(50);
    Zem_HighSpeedTimer timer;
    // A copy of the fields is compared bit by bit at the end, so even a change from 0.0 to -0.0
    // would be found.
    const TimerState before = TimerState::Of(timer);
    TakeCalls();

    scripted_timing::PushCounter(std::numeric_limits<int64_t>::max());
    // The largest 64-bit count has no exact double; counter and literal both round to 2^63, so
    // they compare equal.
    EXPECT_EQ(timer.GetUndevidedTime(), 9223372036854775807.0);
    scripted_timing::PushCounter(-42);
    EXPECT_EQ(timer.GetUndevidedTime(), -42.0);
    scripted_timing::PushCounterFailure();
    // A failed query answers plus zero; an ordinary comparison would accept -0.0 too.
    EXPECT_TRUE(SameBits(timer.GetUndevidedTime(), 0.0));
    // One query for each of the three calls, with no second attempt after the failure.
    EXPECT_EQ(TakeCalls().size(), 3u);

    const TimerState after = TimerState::Of(timer);
    EXPECT_TRUE(SameBits(before.lastCount, after.lastCount));
    EXPECT_TRUE(SameBits(before.timeCount, after.timeCount));
    EXPECT_TRUE(SameBits(before.passedCount, after.passedCount));
    EXPECT_EQ(timer.GetFreqency(), 1'000.0);
    EXPECT_TRUE(TakeCalls().empty()) << "GetFreqency reads no counter";
}

TEST_F(ClockTest, WhileTheCounterFailsTheClockStandsStill) {
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushCounter(400);
    EXPECT_EQ(timer.GetTime(), 0.4);
    // Failed readings leave the last reading at 400. GetTick therefore sees no time, GetTime
    // repeats 0.4, and the next success delivers all 600 missed counts at once.
    scripted_timing::PushCounterFailure();
    EXPECT_EQ(timer.GetTick(), 0.0);
    scripted_timing::PushCounterFailure();
    EXPECT_EQ(timer.GetTime(), 0.4);
    scripted_timing::PushCounter(1'000);
    EXPECT_EQ(timer.GetTime(), 1.0) << "every count since the last successful reading";
}

struct TimeValueCase {
    const char* name;
    double time;
};

void PrintTo(const TimeValueCase& c, std::ostream* out) { *out << c.name; }

class SyncTimeValueTest : public ClockTest, public ::testing::WithParamInterface<TimeValueCase> {};

// The expected value comes from the same double arithmetic and is compared by bits, since NaN
// never equals itself and -0.0 equals 0.0.
TEST_P(SyncTimeValueTest, StoresFrequencyTimesTheValueWithoutATrap) {
    const double time = GetParam().time;
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    timer.SyncTime(time);
    const double expected = 1'000.0 * time;
    EXPECT_TRUE(SameBits(TimerState::Of(timer).timeCount, expected));
    scripted_timing::PushCounter(0);
    // The added 0.0 stands for the zero counts of this reading and matters for the sign: -0.0 is
    // stored as it is, but -0.0 + 0.0 is plus zero, so GetTime must give plus zero.
    EXPECT_TRUE(SameBits(timer.GetTime(), (expected + 0.0) / 1'000.0));
}

INSTANTIATE_TEST_SUITE_P(
    Values, SyncTimeValueTest,
    ::testing::Values(TimeValueCase{"NaN", kNaN}, TimeValueCase{"PlusInfinity", kInfinity},
                      TimeValueCase{"MinusInfinity", -kInfinity}, TimeValueCase{"Negative", -3.5},
                      TimeValueCase{"MinusZero", -0.0}, TimeValueCase{"Denormal", kDenormal},
                      TimeValueCase{"Huge", 1e300}),
    [](const ::testing::TestParamInfo<TimeValueCase>& info) { return info.param.name; });

TEST_F(ClockTest, ATimerWhoseCounterFailedAtConstructionDividesByZeroWithoutATrap) {
    // One failure is for the constructor's first query, the other for the reading of its reset.
    // After the first failure the frequency is not asked for, so it stays 0 and so does the last
    // reading.
    scripted_timing::PushCounterFailure();
    scripted_timing::PushCounterFailure();
    Zem_HighSpeedTimer timer;
    EXPECT_EQ(timer.GetFreqency(), 0.0);
    scripted_timing::PushCounter(10);
    // 10 counts divided by a frequency of 0 give infinity. The same reading again gives 0 / 0,
    // which is NaN, and SyncTime stores 0 × 5 = 0.
    EXPECT_EQ(timer.GetTick(), kInfinity);
    scripted_timing::PushCounter(10);
    EXPECT_TRUE(std::isnan(timer.GetTick())) << "0 / 0";
    timer.SyncTime(5.0);
    EXPECT_EQ(TimerState::Of(timer).timeCount, 0.0);
}

// A derived timer whose reading is a fixed 50 counts: all three readers must use it.
class FixedStepTimer : public Zem_HighSpeedTimer {
public:
    int readings = 0;
    // Asks no clock and leaves the timer's last reading alone, so results depend only on how often
    // the readers call it.
    double GetGoodTick() override {
        ++readings;
        return 50.0;
    }
};

TEST_F(ClockTest, EveryReaderTakesItsReadingThroughTheVirtualGetGoodTick) {
    ScriptConstruction(0);
    FixedStepTimer timer;
    TakeCalls();
    // Each call brings 50 counts, or 0.05 s. GetTime gathers 50 and then 100; the interval sum
    // reaches 50, 100 and 150, and only 0.15 is greater than 0.12. That makes 1 + 2 + 3 = 6
    // readings.
    EXPECT_EQ(timer.GetTick(), 0.05);
    EXPECT_EQ(timer.GetTime(), 0.05);
    EXPECT_EQ(timer.GetTime(), 0.1);
    EXPECT_FALSE(timer.GetIfTimeHasPassed(0.12));
    EXPECT_FALSE(timer.GetIfTimeHasPassed(0.12));
    EXPECT_TRUE(timer.GetIfTimeHasPassed(0.12));
    EXPECT_EQ(timer.readings, 6);
    EXPECT_TRUE(TakeCalls().empty()) << "the override replaced every counter read";

    // Called as a host calls it, through a base pointer.
    Zem_HighSpeedTimer* base = &timer;
    EXPECT_EQ(base->GetTick(), 0.05);
    EXPECT_EQ(timer.readings, 7);
}

// The readers skip their second dispatch only for an object that is exactly a Zem_HighSpeedTimer;
// any derived class, overriding or not, keeps the virtual call.
TEST_F(ClockTest, OnlyAnExactTimerIsRecognisedForTheInlineReading) {
    // Overrides nothing, yet must not count as exact: the test is for the object's own class, not
    // for which GetGoodTick it would run.
    class PlainDerivedTimer : public Zem_HighSpeedTimer {};
    for (int i = 0; i < 3; ++i) {
        // One script for each of the three timers constructed below.
        ScriptConstruction(0);
    }
    Zem_HighSpeedTimer exact;
    FixedStepTimer overriding;
    PlainDerivedTimer derived;
    EXPECT_TRUE(ZemIsExactlyHighSpeedTimer(&exact));
    EXPECT_FALSE(ZemIsExactlyHighSpeedTimer(&overriding));
    EXPECT_FALSE(ZemIsExactlyHighSpeedTimer(&derived));
}

TEST_F(ClockTest, NoOperationAllocates) {
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    // The readings are queued before the allocation count is taken, so the queues' own memory is
    // not counted. Both sources are filled because the loop runs in both modes.
    for (int i = 1; i <= 40; ++i) {
        scripted_timing::PushCounter(i * 10);
        scripted_timing::PushTickCount(static_cast<uint32_t>(i));
    }
    const size_t before = allocation_hooks::NewCalls();
    for (int round = 0; round < 2; ++round) {
        timer.GetGoodTick();
        timer.GetTick();
        timer.GetTime();
        timer.SyncTime(1.0);
        timer.GetIfTimeHasPassed(0.001);
        timer.GetUndevidedTime();
        timer.GetFreqency();
        timer.ResetTimer();
        // Round 0 ends by switching to the tick count and round 1 by switching back, so each
        // operation is exercised in both modes.
        timer.SetUseFastTimer(round == 0);
    }
    // Copying and assigning come before the final count and are held to the same rule.
    Zem_HighSpeedTimer copy(timer);
    copy = timer;
    EXPECT_EQ(allocation_hooks::NewCalls(), before);
}

}  // namespace
