// The shortest sequence that still shows a kind of difference: steps dropped in chunks, the chunk
// halved whenever no drop keeps the difference, each candidate re-run on both modules.
#pragma once

#include "Difference.h"
#include "Plan.h"
#include "Runner.h"

namespace hst::compare {

struct Shortest {
    Session session;
    Difference difference;  // of the same kind as the one shrunk
};

// 'session' shows 'difference' (at 24-bit precision: with its twin at the default control word
// run before it, as in the run).
Shortest Shrink(SessionRunner& runner, const Session& session, const Difference& difference,
               bool otherUsesX87 = true);

// "from frequency 10000000 per second, counter 0, tick count 1000", and the steps up to the
// difference, then the difference: the two lines the report gives a shortest sequence.
std::string ShortestStart(const Session& session);
std::string ShortestSteps(const Shortest& shortest);

}  // namespace hst::compare
