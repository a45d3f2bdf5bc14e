/*
 * Moves a hand-set clock to check that progress stays silent until three seconds have passed, and
 * that the text then follows the comparison's stage.
 */
#include "ProgressLine.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    // The returned function points at this object, so the clock must outlive the line that reads
    // it.
    hst::ProgressLine::Clock Reader() {
        return [this] { return now; };
    }
};

TEST(ProgressLineTest, StaysQuietForThreeSecondsThenCountsWhatTheComparisonTells) {
    FakeClock clock;
    const hst::ProgressLine line(clock.Reader());
    const hst::compare::Progress first{hst::compare::Progress::Stage::kSessions, 1, 300};
    clock.now += 2999ms;
    EXPECT_FALSE(line.After(first));
    // The limit is inclusive: 2999 ms is silent, 3000 ms speaks.
    clock.now += 1ms;
    EXPECT_EQ(line.After(first), "compare   1 of 300 sessions");
    EXPECT_EQ(line.After({hst::compare::Progress::Stage::kShrinking, 2, 5}), "compare   2 of 5 kinds shortened");
}

}  // namespace
