// Shrinking re-runs candidates on both modules until no step can go: the shortest sequence of a
// session padded with steps that do not matter is the few that do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ModelModule.h"
#include "SessionCompare.h"
#include "Shrink.h"

namespace hst::compare {
namespace {

using testing::ModelRunner;
using testing::ModuleTraits;
using testing::RunModel;

Step Call(StepKind kind, uint8_t target, uint8_t source = 0) { return Step{.kind = kind, .target = target, .source = source}; }
Step Virtual(uint8_t target, Slot slot, double argument = 0.0, bool flag = false) {
    return Step{.kind = StepKind::kVirtual, .target = target, .slot = slot, .flag = flag, .argument = argument};
}
Step Clock(StepKind kind, int64_t value, bool flag = false) { return Step{.kind = kind, .flag = flag, .value = value}; }

// The carried excess shows where a's interval passes: a made, two seconds of counter, and the
// test. Around them, steps that change nothing it needs.
Session Padded(bool precision24) {
    return Session{
        {.number = 9, .precision24 = precision24, .counter = 0, .frequency = 10000000, .tickCount = 1000},
        {Call(StepKind::kInitDll, 0), Call(StepKind::kGetType, 0), Call(StepKind::kInitDll, 1),
         Virtual(1, Slot::kGetTick), Clock(StepKind::kSetTickCount, 5000), Virtual(1, Slot::kSetUseFastTimer, 0, true),
         Clock(StepKind::kSetCounter, 20000000), Virtual(1, Slot::kGetFreqency), Call(StepKind::kDelete, 1),
         Virtual(0, Slot::kGetUndevidedTime), Virtual(0, Slot::kGetIfTimeHasPassed, 0.5),
         Virtual(0, Slot::kGetTime), Call(StepKind::kGetType, 0)}};
}

TEST(Shrink, DropsEveryStepTheDifferenceDoesNotNeed) {
    for (const bool precision24 : {false, true}) {
        ModelRunner runner(ModuleTraits{}, ModuleTraits{.carryExcess = true});
        const Session session = Padded(precision24);
        const SessionComparison found =
            CompareSession(session, RunModel({}, session, 0), RunModel({.carryExcess = true}, session, 0));
        ASSERT_TRUE(found.difference);
        ASSERT_EQ(found.difference->step, 10);

        const Shortest shortest = Shrink(runner, session, *found.difference);
        EXPECT_EQ(shortest.session.steps,
                  (std::vector<Step>{Call(StepKind::kInitDll, 0), Clock(StepKind::kSetCounter, 20000000),
                                     Virtual(0, Slot::kGetIfTimeHasPassed, 0.5)}));
        EXPECT_EQ(shortest.session.start, session.start);
        EXPECT_EQ(shortest.difference.key, found.difference->key);
        EXPECT_EQ(ShortestStart(shortest.session),
                  std::string("from frequency 10000000 per second, counter 0, tick count 1000") +
                      (precision24 ? ", at 24-bit precision" : ""));
        EXPECT_EQ(ShortestSteps(shortest),
                  "a = InitDLL(); counter 0 -> 20000000; a.GetIfTimeHasPassed(0.5) = true; a.PassedCount 0 vs 15000000");
        EXPECT_GT(runner.runs, 4);  // each round re-ran its candidates on both modules
    }
}

TEST(Shrink, ADifferenceAtTheSessionsEndKeepsWhatItNeeds) {
    // The other module crashes deleting the timers left at the end when b is alive then.
    ModuleTraits crashesAtTheEnd;
    crashesAtTheEnd.misdeed = [](const testing::Moment&) { return testing::Misdeed::kNone; };
    const Session session{{.frequency = 1000},
                          {Call(StepKind::kInitDll, 0), Call(StepKind::kInitDll, 1), Virtual(1, Slot::kGetTick),
                           Call(StepKind::kDelete, 0)}};
    SessionRun ours = RunModel({}, session, 0);
    SessionRun other = ours;
    other.records.back() = StepRecord{.step = 4, .status = StepStatus::kCrashed, .code = 0xC0000005};
    other.ending = Ending::kCrashed;
    const SessionComparison found = CompareSession(session, ours, other);
    ASSERT_TRUE(found.difference);
    EXPECT_EQ(found.difference->step, 4);
    EXPECT_EQ(found.difference->detail, "the end of the session: the other module crashes in deleting the timers left "
                                        "at the end (exception 0xC0000005)");
}

}  // namespace
}  // namespace hst::compare
