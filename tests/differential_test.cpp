// The timer against its reference model on random sequences of every operation, clock reading,
// failure and argument. HST_DIFF_SEED and HST_DIFF_COUNT choose other or longer runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Sequences.h"
#include "Zem_HighSpeedTimer.h"

namespace {

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0, which for HST_DIFF_COUNT means that no sequence is played and the test passes.
uint64_t FromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(Differential, TimerAgreesWithTheReferenceModelOnRandomSequences) {
    const uint64_t first = FromEnvironment("HST_DIFF_SEED", 1);
    const uint64_t count = FromEnvironment("HST_DIFF_COUNT", 100'000);
    for (uint64_t seed = first; seed < first + count; ++seed) {
        const std::vector<differential::Step> steps = differential::Generate(seed, 48);
        if (const auto divergence = differential::Replay(steps)) {
            const std::vector<differential::Step> shortest = differential::Shrink(steps);
            // The shortened sequence is played again because the message must print its own
            // divergence, which can differ from the one first found.
            const auto shown = differential::Replay(shortest);
            FAIL() << "seed " << seed << " diverges at step " << divergence->step << ": " << divergence->what
                   << "\nshortened sequence (diverges at its last step: "
                   << (shown ? shown->what : std::string("?")) << "):\n"
                   << differential::Describe(shortest);
        }
    }
    std::printf("%llu sequences from seed %llu agree with the model\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(first));
}

// The comparison notices a timer that strays from the model by one count.
class FieldWriter : public Zem_HighSpeedTimer {
public:
    // Forming the member pointer through FieldWriter meets the access rule for a protected field,
    // and the pointer still applies to a plain base object.
    static void NudgeLastCount(Zem_HighSpeedTimer& timer) { timer.*(&FieldWriter::LastCount) += 1.0; }
};

TEST(Differential, TheComparisonNoticesATimerThatStrays) {
    const std::vector<differential::Step> steps = differential::Generate(7, 48);
    ASSERT_GE(steps.size(), 1u);
    const size_t strayAt = steps.size() / 2;
    // The nudge lands after the step ran and before it is compared, so the report must name this
    // very step. Adding 1.0 is sure to change LastCount only while its magnitude is below 2^53,
    // which matters if another seed is chosen.
    const auto divergence = differential::Replay(steps, [&](size_t step, Zem_HighSpeedTimer& timer) {
        if (step == strayAt) FieldWriter::NudgeLastCount(timer);
    });
    ASSERT_TRUE(divergence.has_value());
    EXPECT_EQ(divergence->step, strayAt);
    EXPECT_NE(divergence->what.find("LastCount"), std::string::npos) << divergence->what;
}

}  // namespace
