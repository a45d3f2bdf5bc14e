// One session's records of both modules, compared step by step, bit for bit: the result of each
// call, all the bytes of every timer, whether each timer exists, GetType's record and where it
// lies, the caller's process state, the clock and virtual calls, the heap the module holds. The first
// difference ends the comparison of the session and is classified: a crash, hang, process end or
// heap damage in one or both modules; a call that runs in one only; one of the known kinds (the
// mended tick-count wrap, x87 rounding, padding bytes); or a difference of the kind its first item
// names.
#pragma once

#include <cstdint>
#include <optional>

#include "Difference.h"
#include "Plan.h"
#include "Record.h"

namespace hst::compare {

struct SessionComparison {
    bool compared = true;  // false: one of the runs was not run
    uint64_t calls = 0;    // calls that agreed, up to the difference
    std::optional<Difference> difference;
};

// 'defaultFirst', for a session at 24-bit precision, is the step of the first difference not known
// to be harmless in its twin at the default control word: a difference from there on cannot be
// put down to 24-bit rounding. 'otherUsesX87': the other module's code has x87 arithmetic, so that
// a difference that is rounding alone can be the known x87 kind; else it is a difference of its
// item, named as rounding.
SessionComparison CompareSession(const Session& session, const SessionRun& ours, const SessionRun& other,
                                 std::optional<int> defaultFirst = std::nullopt, bool otherUsesX87 = true);

// What a session at the default control word leaves its twin at 24-bit precision as 'defaultFirst'.
std::optional<int> FirstUnknownStep(const SessionComparison& comparison);

}  // namespace hst::compare
