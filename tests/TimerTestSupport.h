// Shared pieces of the timer tests: a fixture on the scripted clocks, and a view of a timer's fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ScriptedTiming.h"
#include "Zem_HighSpeedTimer.h"

// The five fields of a timer, read through a derived class's protected access.
struct TimerState {
    double lastCount;
    double passedCount;
    double timeCount;
    bool useFastTimer;
    double frequency;

    static TimerState Of(const Zem_HighSpeedTimer& timer);
};

class FieldReader : public Zem_HighSpeedTimer {
public:
    static TimerState Read(const Zem_HighSpeedTimer& timer) {
        return {timer.*(&FieldReader::LastCount), timer.*(&FieldReader::PassedCount),
                timer.*(&FieldReader::TimeCount), timer.*(&FieldReader::UseFastTimer),
                timer.*(&FieldReader::Frequency)};
    }
};

inline TimerState TimerState::Of(const Zem_HighSpeedTimer& timer) { return FieldReader::Read(timer); }

// Doubles compared bit for bit, so that NaN equals NaN and 0 differs from -0.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every test starts from empty scripts and checks that it scripted enough clock readings.
class ScriptedClockTest : public ::testing::Test {
protected:
    void SetUp() override { scripted_timing::Reset(); }
    void TearDown() override { EXPECT_FALSE(scripted_timing::Overrun()) << "a clock read found its script empty"; }

    // A timer constructed on counter readings 'first' (discarded) and 'start' (its LastCount).
    static void ScriptConstruction(int64_t start, int64_t first = 0) {
        scripted_timing::PushCounter(first);
        scripted_timing::PushCounter(start);
    }

    static std::vector<scripted_timing::Call> TakeCalls() {
        std::vector<scripted_timing::Call> calls = scripted_timing::Calls();
        scripted_timing::ClearCalls();
        return calls;
    }
};
