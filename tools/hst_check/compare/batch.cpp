/*
 * Runs a batch on both modules and hands the comparisons to the sink in batch order. Callbacks
 * file each arriving run by session index, one slot array per module, then compare whatever has
 * become ready. Comparisons already handed over stand even when the returned status is not
 * kCompared.
 */
#include "Batch.h"

#include <optional>
#include <vector>

namespace hst::compare {

BatchStatus CompareBatch(SessionRunner& runner, std::span<const Session> batch, bool twinned,
                         const ComparisonSink& sink, bool otherUsesX87) {
    // Each session is compared as soon as both modules' records of it are in, in order (a twin's
    // comparison knows where its first differed); what is compared is let go.
    std::vector<std::optional<SessionRun>> ours(batch.size());
    std::vector<std::optional<SessionRun>> other(batch.size());
    size_t next = 0;
    std::optional<int> defaultFirst;
    const auto compareReady = [&] {
        // Stops at the first gap: with ours 0 to 5 in and other 0 to 2, it compares 0, 1 and 2,
        // leaving next at 3.
        for (; next < batch.size() && ours[next] && other[next]; ++next) {
            // Sessions 0 and 1 pair up, then 2 and 3; the odd one uses the step its predecessor
            // just left in defaultFirst.
            const bool twin = twinned && next % 2 == 1;
            const SessionComparison comparison =
                CompareSession(batch[next], *ours[next], *other[next], twin ? defaultFirst : std::nullopt, otherUsesX87);
            defaultFirst = FirstUnknownStep(comparison);
            ours[next].reset();
            other[next].reset();
            sink(next, comparison);
        }
    };
    const auto keep = [&](std::vector<std::optional<SessionRun>>& into) {
        return [&into, &compareReady](SessionRun&& run) {
            if (run.session < into.size()) {
                const size_t index = run.session;
                into[index] = std::move(run);
                compareReady();
            }
        };
    };
    const BothStatus status = runner.RunBoth(batch, keep(ours), keep(other));
    // Interruption outranks a failed load, and if neither module loaded, ours is reported.
    if (status.ours == RunStatus::kInterrupted || status.other == RunStatus::kInterrupted) {
        return BatchStatus::kInterrupted;
    }
    if (status.ours == RunStatus::kNotLoaded) {
        return BatchStatus::kOursNotLoaded;
    }
    if (status.other == RunStatus::kNotLoaded) {
        return BatchStatus::kOtherNotLoaded;
    }
    return BatchStatus::kCompared;
}

}  // namespace hst::compare
