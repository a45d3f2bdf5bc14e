#include "Batch.h"

#include <vector>

namespace hst::compare {

BatchStatus CompareBatch(SessionRunner& runner, std::span<const Session> batch, bool twinned,
                         const ComparisonSink& sink, bool otherUsesX87) {
    std::vector<SessionRun> ours(batch.size());
    const auto keep = [&ours](SessionRun&& run) {
        if (run.session < ours.size()) {
            ours[run.session] = std::move(run);
        }
    };
    if (runner.Run(Side::kOurs, batch, keep) == RunStatus::kNotLoaded) {
        return BatchStatus::kOursNotLoaded;
    }
    std::optional<int> defaultFirst;
    const auto compare = [&](SessionRun&& other) {
        const size_t index = other.session;
        if (index >= batch.size()) {
            return;
        }
        const bool twin = twinned && index % 2 == 1;
        const SessionComparison comparison = CompareSession(batch[index], ours[index], other, twin ? defaultFirst : std::nullopt, otherUsesX87);
        defaultFirst = FirstUnknownStep(comparison);
        ours[index] = SessionRun{};  // compared: its records are no longer needed
        sink(index, comparison);
    };
    if (runner.Run(Side::kOther, batch, compare) == RunStatus::kNotLoaded) {
        return BatchStatus::kOtherNotLoaded;
    }
    return BatchStatus::kCompared;
}

}  // namespace hst::compare
