// A reference model of the timer channel, written a second time from its documented behaviour:
// five fields and the operations on them, nothing shared with the implementation. The clock it
// reads is handed in, so a test can give the model and the implementation the same readings.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ScriptedTiming.h"

namespace timer_model {

// The readings of one operation, in the order the operation asks for them.
class ModelClock {
public:
    virtual ~ModelClock() = default;
    virtual std::optional<int64_t> Counter() = 0;    // nullopt: the query fails
    virtual std::optional<int64_t> Frequency() = 0;  // nullopt: the query fails, writes nothing
    virtual uint32_t TickCount() = 0;
};

struct Fields {
    double lastCount = 0;
    double passedCount = 0;
    double timeCount = 0;
    bool useFastTimer = false;
    double frequency = 0;
};

class Model {
public:
    Fields f;
    std::vector<scripted_timing::Call> calls;  // what the operations asked, in order
    bool invariantBroken = false;              // fast-timer mode with a non-tick LastCount

    void Construct(ModelClock& clock) {
        f = Fields{};
        if (ReadCounter(clock)) {
            calls.push_back(scripted_timing::Call::QueryPerformanceFrequency);
            const std::optional<int64_t> ticksPerSecond = clock.Frequency();
            f.frequency = ticksPerSecond ? static_cast<double>(*ticksPerSecond) : 0.0;
        }
        f.useFastTimer = false;
        f.passedCount = 0;
        f.timeCount = 0;
        Reset(clock);
    }

    double GoodTick(ModelClock& clock) {
        if (f.useFastTimer) {
            calls.push_back(scripted_timing::Call::GetTickCount);
            const uint32_t now = clock.TickCount();
            if (!(f.lastCount >= 0.0 && f.lastCount <= 4294967295.0 &&
                  f.lastCount == static_cast<double>(static_cast<uint32_t>(f.lastCount)))) {
                invariantBroken = true;
                return 0;
            }
            // Elapsed milliseconds modulo 2^32, as unsigned 32-bit arithmetic gives them.
            const uint32_t elapsed = now - static_cast<uint32_t>(f.lastCount);
            f.lastCount = static_cast<double>(now);
            return static_cast<double>(elapsed);
        }
        const std::optional<int64_t> counter = ReadCounterValue(clock);
        if (!counter) {
            return 0;
        }
        const double previous = f.lastCount;
        f.lastCount = static_cast<double>(*counter);
        return f.lastCount - previous;
    }

    void Reset(ModelClock& clock) {
        if (f.useFastTimer) {
            calls.push_back(scripted_timing::Call::GetTickCount);
            f.lastCount = static_cast<double>(clock.TickCount());
        } else if (const std::optional<int64_t> counter = ReadCounterValue(clock)) {
            f.lastCount = static_cast<double>(*counter);
        }
    }

    void SetUseFastTimer(bool fast, ModelClock& clock) {
        f.useFastTimer = fast;
        Reset(clock);
    }

    double Tick(ModelClock& clock) { return GoodTick(clock) / f.frequency; }

    double Time(ModelClock& clock) {
        f.timeCount = f.timeCount + GoodTick(clock);
        return f.useFastTimer ? f.timeCount : f.timeCount / f.frequency;
    }

    void Sync(double time) { f.timeCount = f.frequency * time; }

    bool Passed(double interval, ModelClock& clock) {
        f.passedCount = f.passedCount + GoodTick(clock);
        const bool passed = f.passedCount / f.frequency > interval;
        if (passed) {
            f.passedCount = 0;
        }
        return passed;
    }

    double Undivided(ModelClock& clock) {
        const std::optional<int64_t> counter = ReadCounterValue(clock);
        return counter ? static_cast<double>(*counter) : 0.0;
    }

    double Freq() const { return f.frequency; }

private:
    bool ReadCounter(ModelClock& clock) { return ReadCounterValue(clock).has_value(); }
    std::optional<int64_t> ReadCounterValue(ModelClock& clock) {
        calls.push_back(scripted_timing::Call::QueryPerformanceCounter);
        return clock.Counter();
    }
};

}  // namespace timer_model
