// The plan: the same seed makes the same sessions, on every system and in every build, and the
// sessions a seed made before wide sessions were added are still what it makes.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "Plan.h"
#include "StepText.h"
#include "Wire.h"

namespace hst::compare {
namespace {

std::string StepsText(const Session& session) {
    std::string text;
    ClockState clock = ClockState::At(session.start);
    for (const Step& step : session.steps) {
        text += DescribeStep(step, clock) + "; ";
        clock.Apply(step);
    }
    return text;
}

// Session 23 of seed 7, where docs/checking.md's example of the mended wrap was first found (at its
// step 24), as the generator has always made it.
const std::string kSeed7Session23 =
    "a = InitDLL(); a = a (assignment); GetType(); QueryPerformanceCounter fails; a.GetTick(); a.GetT"
    "ime(); a.SetUseFastTimer(true); a.ResetTimer(); a.SetUseFastTimer(true); b = Zem_HighSpeedTimer("
    "a); a.GetTime(); a.GetGoodTick(); QueryPerformanceCounter works again; QueryPerformanceCounter f"
    "ails; GetType(); a.GetIfTimeHasPassed(inf); b.GetTime(); tick count 1000 -> 4294967294; a.GetTim"
    "e(); tick count 4294967294 -> 4294967294; tick count 4294967294 -> 4294967294; a.SyncTime(-0); t"
    "ick count 4294967294 -> 4294967293; a.GetIfTimeHasPassed(3600); c = InitDLL(); b.GetTime(); b = "
    "a (assignment); QueryPerformanceCounter works again; d = Zem_HighSpeedTimer(c); tick count 42949"
    "67293 -> 3599997; QueryPerformanceCounter fails; d.GetTick(); c.GetTime(); b.ResetTimer(); b.Get"
    "Time(); counter -1000 -> 46385646821000; tick count 3599997 -> 3600013; d.GetTick(); d.GetGoodTi"
    "ck(); delete a; tick count 3600013 -> 7200013; tick count 7200013 -> 10800013; GetType(); GetTyp"
    "e(); tick count 10800013 -> 4294967291; delete d; b = c (assignment); a = InitDLL(); c = a (assi"
    "gnment); a.ResetTimer(); delete a; b.GetGoodTick(); c.SetUseFastTimer(true); delete b; delete c;"
    " ";

// Session 0 of seed 7 as it was before it grew wide: every session keeps that part as it was,
// and the wide part follows it, before the deletes at the end.
const std::string kSeed7Session0Usual =
    "a = InitDLL(); a = a (assignment); tick count 4294967290 -> 13; a.GetFreqency(); a.GetTime(); a."
    "ResetTimer(); a.GetFreqency(); a = a (assignment); b = Zem_HighSpeedTimer(a); delete a; b.GetTim"
    "e(); b.GetUndevidedTime(); tick count 13 -> 29; b.GetUndevidedTime(); tick count 29 -> 45; b.Get"
    "Tick(); b.GetIfTimeHasPassed(3600); GetType(); counter 9007199254740892 -> 9007199254740791; cou"
    "nter 9007199254740791 -> 9007199258340791; QueryPerformanceCounter fails; b.SyncTime(-1); b.Rese"
    "tTimer(); b.SyncTime(3600); b.SetUseFastTimer(false); b.ResetTimer(); frequency 1000 -> 12884901"
    "895; counter 9007199258340791 -> 9007199473089155; b.ResetTimer(); b = b (assignment); b.GetGood"
    "Tick(); b.GetTick(); b.GetTime(); b.SetUseFastTimer(true); b.GetFreqency(); tick count 45 -> 68;"
    " b.ResetTimer(); b.SyncTime(-0); a = InitDLL(); delete b; QueryPerformanceCounter works again; G"
    "etType(); a.GetUndevidedTime(); b = InitDLL(); a.GetGoodTick(); a.GetGoodTick(); counter 9007199"
    "473089155 -> 9053585119911155; a.GetFreqency(); tick count 68 -> 68; b.GetUndevidedTime(); tick "
    "count 68 -> 3600068; tick count 3600068 -> 7200068; counter 9053585119911155 -> 9053585334659519"
    "; c = Zem_HighSpeedTimer(); c = c (assignment); b.ResetTimer(); counter 9053585334659519 -> 9099"
    "970981481519; ";

TEST(Plan, TheSameSeedMakesTheSameSessions) {
    for (const uint64_t seed : {uint64_t{1}, uint64_t{7}, uint64_t{999999}, ~uint64_t{0}}) {
        for (uint32_t number : {0u, 1u, 299u, 999999u}) {
            EXPECT_EQ(MakeSession(seed, number), MakeSession(seed, number)) << seed << " " << number;
        }
    }
    EXPECT_EQ(EncodePlan(MakeTwinnedPlan(7, 0, 300)), EncodePlan(MakeTwinnedPlan(7, 0, 300)));
}

TEST(Plan, SessionsOfOneSeedDifferAndSeedsDiffer) {
    std::set<std::string> texts;
    for (uint32_t number = 0; number < 100; ++number) {
        texts.insert(StepsText(MakeSession(7, number)));
    }
    EXPECT_EQ(texts.size(), 100u);
    EXPECT_NE(StepsText(MakeSession(7, 5)), StepsText(MakeSession(8, 5)));
}

TEST(Plan, TodaysSeedsKeepTheirSessions) {
    const Session session23 = MakeSession(7, 23);
    EXPECT_EQ(session23.start.frequency, 12884901895);
    EXPECT_EQ(session23.start.counter, -1000);
    EXPECT_EQ(session23.start.tickCount, 1000u);
    EXPECT_FALSE(session23.start.precision24);
    EXPECT_EQ(StepsText(session23), kSeed7Session23);
    EXPECT_EQ(DescribeStep(session23.steps[23], ClockState{}), "a.GetIfTimeHasPassed(3600)");

    const Session session0 = MakeSession(7, 0);
    const std::string text0 = StepsText(session0);
    ASSERT_GT(text0.size(), kSeed7Session0Usual.size());
    EXPECT_EQ(text0.substr(0, kSeed7Session0Usual.size()), kSeed7Session0Usual);
}

TEST(Plan, SessionsStayWithinTheirBoundsAndEndWithEveryTimerDeleted) {
    size_t wide = 0;
    size_t longest = 0;
    for (uint32_t number = 0; number < 2000; ++number) {
        const Session session = MakeSession(3, number);
        ASSERT_LE(session.steps.size(), static_cast<size_t>(kMaxSteps));
        longest = std::max(longest, session.steps.size());
        std::array<bool, kMaxTimers> live{};
        bool beyondFour = false;
        for (const Step& step : session.steps) {
            ASSERT_LT(step.target, kMaxTimers);
            beyondFour = beyondFour || step.target >= 4;
            if (step.kind == StepKind::kInitDll || step.kind == StepKind::kConstruct ||
                step.kind == StepKind::kCopyConstruct) {
                EXPECT_FALSE(live[step.target]) << "session " << number << " makes a timer that is alive";
                live[step.target] = true;
            } else if (!IsClockStep(step) && !IsAtScale(step) && step.kind != StepKind::kGetType) {
                EXPECT_TRUE(live[step.target]) << "session " << number << " calls a timer that is not alive";
                if (step.kind == StepKind::kDelete) {
                    live[step.target] = false;
                }
            }
        }
        EXPECT_EQ(live, (std::array<bool, kMaxTimers>{})) << "session " << number;
        wide += beyondFour ? 1 : 0;
    }
    // About one session in eight grows wide; most of those reach a fifth timer.
    EXPECT_GT(wide, 100u);
    EXPECT_LT(wide, 300u);
    EXPECT_GT(longest, 100u);
}

TEST(Plan, ATwinnedPlanPairsEachSessionWithItsTwinAt24BitPrecision) {
    const std::vector<Session> plan = MakeTwinnedPlan(7, 10, 3);
    ASSERT_EQ(plan.size(), 6u);
    for (uint32_t i = 0; i < 3; ++i) {
        const Session& usual = plan[2 * i];
        const Session& twin = plan[2 * i + 1];
        EXPECT_EQ(usual, MakeSession(7, 10 + i));
        EXPECT_FALSE(usual.start.precision24);
        EXPECT_TRUE(twin.start.precision24);
        EXPECT_EQ(twin.steps, usual.steps);
        EXPECT_EQ(twin.start.number, 10 + i);
    }
}

TEST(Plan, RandomIsSplitMix64) {
    // The first outputs of splitmix64 from 0, as published with the generator.
    Random random(0);
    EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(random.Next(), 0x06C45D188009454Full);
}

// Long use: each timer gets the step's calls, every one of the nine operations among them, on a
// clock that only moves on and stays where the x87 unit and SSE2 give the same doubles (below
// 2^53) and away from the tick count's wrap, which has a known difference of its own.
TEST(Plan, LongUseDrivesEveryTimerThroughTheNineOperationsOnAClockThatMovesOn) {
    LongDrive drive;
    ClockState before = drive.Start();
    std::array<int64_t, kLongTimers> calls{};
    std::set<Slot> slots;
    for (int64_t i = 0; i < kLongCalls * kLongTimers; ++i) {
        const LongCall call = drive.Next();
        ASSERT_GT(call.clock.counter, before.counter) << i;
        ASSERT_GE(call.clock.tickCount, before.tickCount) << i;
        ASSERT_EQ(call.clock.frequency, kLongFrequency);
        ASSERT_FALSE(call.clock.fails);
        ++calls[static_cast<size_t>(call.timer)];
        slots.insert(call.slot);
        before = call.clock;
    }
    EXPECT_LT(before.counter, int64_t{1} << 53);
    EXPECT_LT(before.tickCount, 1u << 31);
    for (const int64_t count : calls) {
        EXPECT_EQ(count, kLongCalls);
    }
    EXPECT_EQ(slots.size(), static_cast<size_t>(kOwnSlotCount));
}

}  // namespace
}  // namespace hst::compare
