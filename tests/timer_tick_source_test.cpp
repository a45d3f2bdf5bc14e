// The timer object and its tick source: construction, copies, GetGoodTick, ResetTimer and
// SetUseFastTimer, on exact scripted readings.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "TimerTestSupport.h"
#include "VelkorStandIn.h"

namespace {

using scripted_timing::Call;

class TickSourceTest : public ScriptedClockTest {};

// The log must match in content and order: a first counter query, then the frequency, then the
// reading that becomes the start. A change in the order or number of queries in the constructor
// fails here even if the fields come out right.
TEST_F(TickSourceTest, ConstructionAsksTheFrequencyOnceAndStartsFromAFreshReading) {
    scripted_timing::SetFrequency(3'579'545);
    // The two values differ so that the last-reading check below can tell which one was kept: 77
    // answers the first query, 1000 the second.
    ScriptConstruction(/*start=*/1'000, /*first=*/77);
    Zem_HighSpeedTimer timer;

    EXPECT_EQ(TakeCalls(), (std::vector<Call>{Call::QueryPerformanceCounter, Call::QueryPerformanceFrequency,
                                              Call::QueryPerformanceCounter}));
    const TimerState state = TimerState::Of(timer);
    EXPECT_EQ(state.frequency, 3'579'545.0);
    EXPECT_EQ(state.lastCount, 1'000.0) << "the first reading is not kept";
    EXPECT_FALSE(state.useFastTimer);
    // Compared by bits, so the sums must start at plus zero.
    EXPECT_TRUE(SameBits(state.passedCount, 0.0));
    EXPECT_TRUE(SameBits(state.timeCount, 0.0));
    EXPECT_STREQ(VelkorChannelName(timer), "HighSpeedTimer");
    EXPECT_EQ(VelkorChildCreationCount(timer), 1);

    scripted_timing::PushCounter(1'250);
    // 1250 - 1000 = 250. The call also makes 1250 the new last reading, which is why the same
    // counter value gives 0 next.
    EXPECT_EQ(timer.GetGoodTick(), 250.0);
    scripted_timing::PushCounter(1'250);
    EXPECT_EQ(timer.GetGoodTick(), 0.0) << "two readings in immediate succession";
}

// One pattern of failing queries during construction, with the calls it must cause and the field
// values it must leave.
struct FailedConstruction {
    const char* name;
    bool firstQueryFails;
    bool frequencyFails;
    bool resetQueryFails;
    // The calls are part of the expectation because a failed first query must skip the frequency
    // query.
    std::vector<Call> calls;
    double frequency;
    double lastCount;
};

void PrintTo(const FailedConstruction& c, std::ostream* out) { *out << c.name; }

class ConstructionFailureTest : public ScriptedClockTest,
                                public ::testing::WithParamInterface<FailedConstruction> {};

TEST_P(ConstructionFailureTest, LeavesDefinedValues) {
    const FailedConstruction& c = GetParam();
    // Counter results are handed out in the order they are pushed, so the first query's result has
    // to be queued before the one for the reset.
    if (c.firstQueryFails) {
        scripted_timing::PushCounterFailure();
    } else {
        scripted_timing::PushCounter(9);
    }
    if (c.frequencyFails) {
        // The frequency is scripted apart from the counter results, so its failure does not use up
        // one of them.
        scripted_timing::FailFrequency();
    }
    if (c.resetQueryFails) {
        scripted_timing::PushCounterFailure();
    } else {
        scripted_timing::PushCounter(40);
    }
    Zem_HighSpeedTimer timer;
    EXPECT_EQ(TakeCalls(), c.calls);
    const TimerState state = TimerState::Of(timer);
    // Bitwise, so a failure must leave exactly plus zero and not merely something that equals it.
    EXPECT_TRUE(SameBits(state.frequency, c.frequency));
    EXPECT_TRUE(SameBits(state.lastCount, c.lastCount));
    EXPECT_FALSE(state.useFastTimer);
}

const Call QPC = Call::QueryPerformanceCounter;
const Call QPF = Call::QueryPerformanceFrequency;

// When the first query fails, the frequency stays 0 but the reset still reads, so the last reading
// is 40. When only the reset fails, the frequency is the scripted 1e7 and the last reading keeps
// its initial 0; the 9 from the first query does not take its place.
INSTANTIATE_TEST_SUITE_P(
    CounterFaults, ConstructionFailureTest,
    ::testing::Values(
        FailedConstruction{"FirstQueryFails", true, false, false, {QPC, QPC}, 0.0, 40.0},
        FailedConstruction{"EveryQueryFails", true, false, true, {QPC, QPC}, 0.0, 0.0},
        FailedConstruction{"FrequencyQueryFails", false, true, false, {QPC, QPF, QPC}, 0.0, 40.0},
        FailedConstruction{"ResetQueryFails", false, false, true, {QPC, QPF, QPC}, 1e7, 0.0}),
    [](const ::testing::TestParamInfo<FailedConstruction>& info) { return info.param.name; });

TEST_F(TickSourceTest, ACounterFailureLosesNoCounts) {
    ScriptConstruction(100);
    Zem_HighSpeedTimer timer;

    scripted_timing::PushCounterFailure();
    EXPECT_EQ(timer.GetGoodTick(), 0.0);
    // The last reading moves only on success. It is still 100 after two failures, so the next
    // reading gives 180 - 100 = 80.
    EXPECT_EQ(TimerState::Of(timer).lastCount, 100.0);
    scripted_timing::PushCounterFailure();
    timer.ResetTimer();
    EXPECT_EQ(TimerState::Of(timer).lastCount, 100.0) << "a failed reset changes nothing";
    scripted_timing::PushCounter(180);
    EXPECT_EQ(timer.GetGoodTick(), 80.0) << "every count since the last successful reading";
}

TEST_F(TickSourceTest, ResetDropsTheCountsBeforeIt) {
    ScriptConstruction(100);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushCounter(500);
    // Moves the last reading from 100 to 500 and gives the 400 counts between to no one; the next
    // call returns 530 - 500 = 30.
    timer.ResetTimer();
    scripted_timing::PushCounter(530);
    EXPECT_EQ(timer.GetGoodTick(), 30.0);
    const TimerState state = TimerState::Of(timer);
    EXPECT_EQ(state.passedCount, 0.0);
    EXPECT_EQ(state.timeCount, 0.0);
}

// Counter differences keep their sign, 400 - 1000 = -600, unlike tick-count differences, which are
// taken modulo 2^32. The lower value still becomes the last reading, as the 400 subtracted in the
// next check shows.
TEST_F(TickSourceTest, CounterReadingsBelowTheLastGiveNegativeCounts) {
    ScriptConstruction(1'000);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushCounter(400);
    EXPECT_EQ(timer.GetGoodTick(), -600.0) << "the high-resolution counter is not clamped";
    // Up to 2^53 a double holds every whole number, so this difference is still exact.
    scripted_timing::PushCounter(int64_t{1} << 53);
    EXPECT_EQ(timer.GetGoodTick(), 9007199254740992.0 - 400.0);
}

TEST_F(TickSourceTest, SwitchingToTheTickCountMeasuresWholeMilliseconds) {
    ScriptConstruction(100);
    Zem_HighSpeedTimer timer;
    // Empties the call log of the construction, so the next check sees only what the switch does.
    TakeCalls();

    scripted_timing::PushTickCount(5'000);
    timer.SetUseFastTimer(true);
    // The switch reads the new source once and the old one not at all, so counts since the last
    // counter reading are dropped.
    EXPECT_EQ(TakeCalls(), std::vector<Call>{Call::GetTickCount});
    EXPECT_TRUE(TimerState::Of(timer).useFastTimer);
    scripted_timing::PushTickCount(5'016);
    EXPECT_EQ(timer.GetGoodTick(), 16.0);

    // The same mode again restarts the reading, as ResetTimer does.
    scripted_timing::PushTickCount(6'000);
    // Had the repeated call been ignored, the last reading would still be 5016 and the next result
    // 985 instead of 1.
    timer.SetUseFastTimer(true);
    scripted_timing::PushTickCount(6'001);
    EXPECT_EQ(timer.GetGoodTick(), 1.0);
    // GetGoodTick returns whole milliseconds in this mode, but the stored frequency remains the
    // counter's.
    EXPECT_EQ(TimerState::Of(timer).frequency, 1e7) << "the mode never changes the frequency";
}

TEST_F(TickSourceTest, ASwitchBackWhoseCounterFailsMeasuresFromTheMillisecondReading) {
    ScriptConstruction(100);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushTickCount(5'000);
    timer.SetUseFastTimer(true);

    // The mode changes although the reading fails, and the last reading keeps the tick count 5000.
    // The next counter value is then measured against it: 8000 - 5000 = 3000.
    scripted_timing::PushCounterFailure();
    timer.SetUseFastTimer(false);
    EXPECT_FALSE(TimerState::Of(timer).useFastTimer);
    EXPECT_EQ(TimerState::Of(timer).lastCount, 5'000.0);
    scripted_timing::PushCounter(8'000);
    EXPECT_EQ(timer.GetGoodTick(), 3'000.0);
}

// Two tick-count readings in a row and the milliseconds that must lie between them; now may be the
// smaller number when the count has wrapped.
struct TickWrapCase {
    const char* name;
    uint32_t previous;
    uint32_t now;
    double elapsed;
};

void PrintTo(const TickWrapCase& c, std::ostream* out) { *out << c.name; }

class TickCountWrapTest : public ScriptedClockTest, public ::testing::WithParamInterface<TickWrapCase> {};

// The tick count wraps every 2^32 ms; elapsed time is the difference modulo 2^32.
TEST_P(TickCountWrapTest, GivesTheTrueElapsedMilliseconds) {
    const TickWrapCase& c = GetParam();
    ScriptConstruction(0);
    Zem_HighSpeedTimer timer;
    scripted_timing::PushTickCount(c.previous);
    // The switch takes the queued value as its reading, which is how previous becomes the last
    // reading.
    timer.SetUseFastTimer(true);
    scripted_timing::PushTickCount(c.now);
    EXPECT_EQ(timer.GetGoodTick(), c.elapsed);
    // The raw tick count is stored, not a total carried on past the wrap, so the next difference
    // again starts from a 32-bit value.
    EXPECT_EQ(TimerState::Of(timer).lastCount, static_cast<double>(c.now));
    // The reading after that is a plain difference again.
    scripted_timing::PushTickCount(c.now + 10u);
    // The 32-bit addition may wrap as well: 4,294,967,295 + 10 becomes 9, and the elapsed time
    // must still be 10.
    EXPECT_EQ(timer.GetGoodTick(), 10.0);
}

// In AcrossTheWrap, 6 ms lead up to 2^32 and 10 follow, so 10 - 4,294,967,290 modulo 2^32 is 16.
// TopBitSetIsPositive has a difference above 2^31, which would come out negative if it were taken
// as a signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    TickCounts, TickCountWrapTest,
    ::testing::Values(TickWrapCase{"NoTimePassed", 1'234, 1'234, 0.0},
                      TickWrapCase{"JustBeforeTheWrap", 4'294'967'000u, 4'294'967'295u, 295.0},
                      TickWrapCase{"AcrossTheWrap", 4'294'967'290u, 10, 16.0},
                      TickWrapCase{"OneMillisecondAcrossTheWrap", 4'294'967'295u, 0, 1.0},
                      TickWrapCase{"AcrossTwoToThe31", 2'147'483'000u, 2'147'484'000u, 1'000.0},
                      TickWrapCase{"TopBitSetIsPositive", 100, 3'000'000'000u, 2'999'999'900.0}),
    [](const ::testing::TestParamInfo<TickWrapCase>& info) { return info.param.name; });

TEST_F(TickSourceTest, CopiesMeasureFromTheSourcesLastReadingAndThenGoTheirOwnWay) {
    scripted_timing::SetFrequency(1'000);
    ScriptConstruction(100);
    Zem_HighSpeedTimer source;
    scripted_timing::PushTickCount(40);
    // Gives the source a mode, last reading, time and name unlike those of a new timer, so a field
    // left out of the copy would be seen.
    source.SetUseFastTimer(true);
    source.SyncTime(2.0);
    source.SetChannelName("renamed");
    TakeCalls();

    Zem_HighSpeedTimer copy(source);
    EXPECT_TRUE(TakeCalls().empty()) << "a copy takes no reading";
    EXPECT_STREQ(VelkorChannelName(copy), "renamed") << "the host part is copied too";
    const TimerState copied = TimerState::Of(copy);
    EXPECT_EQ(copied.lastCount, 40.0);
    EXPECT_TRUE(copied.useFastTimer);
    // SyncTime(2.0) stored 2 × 1000 counts in the source.
    EXPECT_EQ(copied.timeCount, 2'000.0);
    EXPECT_EQ(copied.frequency, 1'000.0);

    scripted_timing::PushTickCount(55);
    // 55 - 40 = 15. The reading moves only the copy's last reading, so the source, still at 40,
    // measures 60 - 40 = 20.
    EXPECT_EQ(copy.GetGoodTick(), 15.0);
    scripted_timing::PushTickCount(60);
    EXPECT_EQ(source.GetGoodTick(), 20.0) << "the source still measures from its own reading";
}

TEST_F(TickSourceTest, AssignmentCopiesEveryFieldAndTheHostPart) {
    scripted_timing::SetFrequency(1'000);
    ScriptConstruction(100);
    Zem_HighSpeedTimer source;
    scripted_timing::PushTickCount(40);
    source.SetUseFastTimer(true);
    source.SyncTime(3.0);
    // The target is built with another frequency, start and name, so each of these has to be
    // overwritten for the checks below to hold.
    scripted_timing::SetFrequency(50);
    ScriptConstruction(7'000);
    Zem_HighSpeedTimer target;
    target.SetChannelName("target");
    TakeCalls();

    Zem_HighSpeedTimer& result = (target = source);
    EXPECT_EQ(&result, &target);
    // Assignment only copies; it neither reads a clock nor asks for the frequency again.
    EXPECT_TRUE(TakeCalls().empty());
    const TimerState a = TimerState::Of(source);
    const TimerState b = TimerState::Of(target);
    EXPECT_TRUE(SameBits(a.lastCount, b.lastCount));
    EXPECT_TRUE(SameBits(a.passedCount, b.passedCount));
    EXPECT_TRUE(SameBits(a.timeCount, b.timeCount));
    EXPECT_EQ(a.useFastTimer, b.useFastTimer);
    EXPECT_TRUE(SameBits(a.frequency, b.frequency));
    EXPECT_STREQ(VelkorChannelName(target), "HighSpeedTimer");

    Zem_HighSpeedTimer& same = target;
    target = same;  // self-assignment keeps everything
    // 3 × 1000 counts, taken over from the source and still there after the timer is assigned to
    // itself.
    EXPECT_EQ(TimerState::Of(target).timeCount, 3'000.0);
}

// A derived timer that restarts its reading its own way.
class CountingResetTimer : public Zem_HighSpeedTimer {
public:
    int overrideCalls = 0;
    // Takes no reading, so the last reading stays where it was and the count shows each call that
    // reached the override.
    void ResetTimer() override { ++overrideCalls; }
};

TEST_F(TickSourceTest, SetUseFastTimerRunsAnOverriddenResetButConstructionDoesNot) {
    ScriptConstruction(/*start=*/300);
    CountingResetTimer timer;
    // While a base constructor runs, virtual calls go to the base class's version, so the override
    // is not reached. The start of 300 shows that the base version did run.
    EXPECT_EQ(timer.overrideCalls, 0);
    EXPECT_EQ(TimerState::Of(timer).lastCount, 300.0) << "the timer's own ResetTimer ran in construction";
    TakeCalls();

    // No tick count is scripted, since the overridden reset takes none. The mode must change all
    // the same, because it is set outside ResetTimer.
    timer.SetUseFastTimer(true);
    EXPECT_EQ(timer.overrideCalls, 1);
    EXPECT_TRUE(TakeCalls().empty()) << "the override replaced the timer's reading";
    EXPECT_TRUE(TimerState::Of(timer).useFastTimer);
    // Setting the mode it already has still calls the reset.
    timer.SetUseFastTimer(true);
    EXPECT_EQ(timer.overrideCalls, 2);
}

}  // namespace
