// Sessions run on both modules and compared as soon as both modules' records of each are in:
// a module's records of a session are kept until the other module's come, and no longer.
#pragma once

#include <functional>
#include <span>

#include "Runner.h"
#include "SessionCompare.h"

namespace hst::compare {

enum class BatchStatus : uint8_t { kCompared, kOursNotLoaded, kOtherNotLoaded, kInterrupted };

// Takes each session's comparison, with its index in the batch.
using ComparisonSink = std::function<void(size_t index, const SessionComparison& comparison)>;

// 'twinned': the batch holds pairs, each session at the default control word followed by its twin
// at 24-bit precision, which is compared knowing where the first differed. 'otherUsesX87' as
// CompareSession takes it.
BatchStatus CompareBatch(SessionRunner& runner, std::span<const Session> batch, bool twinned,
                         const ComparisonSink& sink, bool otherUsesX87 = true);

}  // namespace hst::compare
