/*
 * Reduces a session that shows a difference to a shorter one that shows the same kind, and puts
 * the result into words. Shrink drops what follows the difference, then works in rounds:
 * Candidates leaves out one chunk of steps at a time, and FirstShowing runs those sessions and
 * picks the first with the same key. A success becomes the session to shrink next; a failure
 * halves the chunk. Session and difference are replaced together, so the difference's step number
 * fits the session beside it.
 */
#include "Shrink.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Batch.h"
#include "StepText.h"

namespace hst::compare {
namespace {

// Bounds the batches run for one difference; at the limit the session reached so far is returned,
// which may not be the shortest.
constexpr int kMaxShrinkRounds = 60;

// What follows the difference cannot have made it; a difference at the session's end needs it whole.
void CutAfterDifference(Shortest& shortest) {
    // With ten steps and the difference at step 3, steps 0 to 3 stay.
    const auto step = static_cast<size_t>(shortest.difference.step);
    if (step < shortest.session.steps.size()) {
        shortest.session.steps.resize(step + 1);
    }
}

// At least 1, because Candidates advances by the chunk and would not end with 0.
size_t HalfOf(const Session& session) { return std::max<size_t>(session.steps.size() / 2, 1); }

// The session without each chunk of steps in turn; at 24-bit precision each after its twin.
std::vector<Session> Candidates(const Session& session, size_t chunk) {
    std::vector<Session> batch;
    // Five steps in chunks of two give three candidates: without steps 0 and 1, without 2 and 3,
    // without 4.
    for (size_t from = 0; from < session.steps.size(); from += chunk) {
        Session candidate{session.start, {}};
        for (size_t i = 0; i < session.steps.size(); ++i) {
            if (i < from || i >= from + chunk) {
                candidate.steps.push_back(session.steps[i]);
            }
        }
        // The twin is copied before the candidate is moved from, so twins get even indexes and
        // candidates odd ones, which FirstShowing relies on.
        if (session.start.precision24) {
            batch.push_back(candidate);
            batch.back().start.precision24 = false;
        }
        batch.push_back(std::move(candidate));
    }
    return batch;
}

std::optional<Shortest> FirstShowing(SessionRunner& runner, const std::vector<Session>& batch, bool twinned,
                                     const Key& key, bool otherUsesX87) {
    std::optional<Shortest> found;
    CompareBatch(runner, batch, twinned, [&](size_t index, const SessionComparison& comparison) {
        const bool candidate = !twinned || index % 2 == 1;
        // The same key is required, so that shrinking does not slide to another difference; later
        // matches in the batch are ignored.
        if (!found && candidate && comparison.difference && comparison.difference->key == key) {
            // The difference comes from the new run, since dropping steps shifts its step number.
            found = Shortest{batch[index], *comparison.difference};
        }
    }, otherUsesX87);
    return found;
}

}  // namespace

Shortest Shrink(SessionRunner& runner, const Session& session, const Difference& difference, bool otherUsesX87) {
    Shortest shortest{session, difference};
    CutAfterDifference(shortest);
    size_t chunk = HalfOf(shortest.session);
    for (int round = 0; round < kMaxShrinkRounds && shortest.session.steps.size() > 1; ++round) {
        std::optional<Shortest> found = FirstShowing(runner, Candidates(shortest.session, chunk),
                                                     session.start.precision24, difference.key, otherUsesX87);
        if (found) {
            shortest = std::move(*found);
            CutAfterDifference(shortest);
            // A success with chunk 8 that leaves 8 steps goes on with chunk 4.
            chunk = std::min(chunk, HalfOf(shortest.session));
        } else if (chunk == 1) {
            // No single step can be left out any more, so smaller chunks do not exist.
            break;
        } else {
            chunk /= 2;
        }
    }
    return shortest;
}

std::string ShortestStart(const Session& session) {
    return "from frequency " + std::to_string(session.start.frequency) + " per second, counter " +
           std::to_string(session.start.counter) + ", tick count " + std::to_string(session.start.tickCount) +
           (session.start.precision24 ? ", at 24-bit precision" : "") +
           (session.start.derived ? ", timers of a derived class" : "");
}

std::string ShortestSteps(const Shortest& shortest) {
    std::string text;
    ClockState clock = ClockState::At(shortest.session.start);
    const size_t before = std::min(shortest.session.steps.size(), static_cast<size_t>(shortest.difference.step));
    for (size_t i = 0; i < before; ++i) {
        const Step& step = shortest.session.steps[i];
        // Worded before the step is applied, because a clock change is shown as old value -> new
        // value.
        text += DescribeStep(step, clock) + "; ";
        clock.Apply(step);
    }
    return text + shortest.difference.detail;
}

}  // namespace hst::compare
