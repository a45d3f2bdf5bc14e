#include "ProgressLine.h"

namespace hst {

std::optional<std::string> ProgressLine::After(const compare::Progress& progress) const {
    if (clock_() - started_ < kQuietFor) {
        return std::nullopt;
    }
    const bool sessions = progress.stage == compare::Progress::Stage::kSessions;
    return "compare   " + std::to_string(progress.done) + " of " + std::to_string(progress.total) +
           (sessions ? " sessions" : " kinds shortened");
}

}  // namespace hst
