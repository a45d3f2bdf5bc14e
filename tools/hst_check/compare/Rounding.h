// What rounding alone can do to a step's results, for a module that computes on the x87 unit
// where this one computes in IEEE doubles (SSE2): at the default control word, and at 24-bit
// precision. And what this module's readers compute from the counts they take, which the models
// of the known kinds (the x87 unit's exact difference, the mended tick-count wrap) replay.
#pragma once

#include <cstdint>

#include "Plan.h"
#include "Record.h"

namespace hst::compare {

// A 64-bit integer rounded once to the nearest double, in SSE2 arithmetic. 32-bit x86 has no
// SSE2 instruction for it: GCC converts with the x87 unit there, and may keep all 64 bits of the
// value in a register instead of the double it should be, so that a round trip through int64_t
// gives back the integer unrounded. The readings' models need the double.
double ToDouble(int64_t value);

// Bit for bit, but any NaN equals any NaN, whatever its sign and payload.
bool SameDouble(double a, double b);
// The larger magnitude of the two, leaving out what is not finite: a NaN or infinite value sets
// no scale for rounding.
double LargerFinite(double a, double b);

// Whether a reading step on a timer in state 'before' that takes 'counts' and moves LastCount to
// 'reading' records exactly what 'after' holds: the result and the timer's three counts.
bool ShowsCounts(const Step& step, const TimerState& before, double counts, double reading, const StepRecord& after);

// At 24-bit precision every x87 operation is rounded to 24 bits, also the difference of two large
// readings and the sum in an accumulator: up to 2^-23 of the largest of them, in counts, and
// 2^-20 of the result itself (with margin).
struct Rounding24 {
    bool possible = false;   // the step computes where the x87 unit rounds to 24 bits
    double counts = 0.0;     // how far rounding can move the counts
    double frequency = 0.0;  // the timer's, which turns counts into seconds
};
// The rounding of 'step' on a timer in state 'before' (null: none yet) with the clock 'clock', in
// a session at 24-bit precision where rounding can explain a difference at this step.
Rounding24 RoundingAt24(const Step& step, const TimerState* before, const ClockState& clock);
bool WithinRounding24(double a, double b, const Rounding24& rounding);

// At the default control word the x87 unit takes a reading's counts as the exact difference of
// the 64-bit counter and LastCount, rounded once; this module rounds the counter to a double
// first. True when the records show just that: this module's counts, and the other's exact ones.
bool ShowsX87ExactDifference(const Step& step, const TimerState& before, const ClockState& clock,
                             const StepRecord& ours, const StepRecord& other);

// Across the tick count's 2^32 wrap, in fast-timer mode, this module takes the true elapsed
// milliseconds where a module without the mend takes the plain, negative difference. True when
// the records show just that.
bool ShowsMendedWrap(const Step& step, const TimerState& before, const ClockState& clock, const StepRecord& ours,
                     const StepRecord& other);

}  // namespace hst::compare
