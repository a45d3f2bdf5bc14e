// The program's exit statuses: one for each kind of verdict, so that a script or a build job tells
// "found a difference" from "could not judge" by the status alone.
#pragma once

namespace hst {

enum class ExitStatus : int {
    kPassed = 0,         // compatible, names compatible natively, same behaviour
    kFailed = 1,         // not compatible, different
    kUsage = 2,          // bad arguments; nothing was checked
    kCannotTell = 3,     // a file could not be read or judged, or the run could not be made
    kInterrupted = 130,  // stopped by Ctrl-C before a verdict: 128 + SIGINT, as shells report it
};

inline constexpr int StatusCode(ExitStatus status) { return static_cast<int>(status); }

}  // namespace hst
