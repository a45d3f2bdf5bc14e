// The comparison's line of progress on a console: none for a run shorter than a few seconds,
// then the sessions compared (or the kinds shortened) so far, each time the comparison tells.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Comparison.h"

namespace hst {

class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kQuietFor{3};

    explicit ProgressLine(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)), started_(clock_()) {}

    // The line to show after 'progress', or none yet.
    std::optional<std::string> After(const compare::Progress& progress) const;

private:
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace hst
