// The seam between the comparison and whatever runs the modules: on Windows, session children
// over pipes (ChildRunner.h); in the tests, models of modules.
#pragma once

#include <functional>
#include <span>

#include "Difference.h"
#include "Plan.h"
#include "Record.h"

namespace hst::compare {

enum class RunStatus : uint8_t { kRan, kNotLoaded };

// Takes each session's records as soon as the session is over.
using SessionSink = std::function<void(SessionRun&& run)>;

class SessionRunner {
public:
    virtual ~SessionRunner() = default;
    // Runs 'sessions' in order on one module and hands every one of them to 'sink', in order, once:
    // complete, crashed, hung, ended with its process, or not run (after repeated crashes). Each
    // run's 'session' is its index in 'sessions'. kNotLoaded: the module did not load, and nothing
    // was handed on.
    virtual RunStatus Run(Side side, std::span<const Session> sessions, const SessionSink& sink) = 0;
};

}  // namespace hst::compare
