// The seam between the comparison and whatever runs the modules: on Windows, session children
// over pipes (ChildRunner.h); in the tests, models of modules.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "Difference.h"
#include "Plan.h"
#include "Record.h"

namespace hst::compare {

enum class RunStatus : uint8_t { kRan, kNotLoaded, kInterrupted };

// What a module did that its sessions' records do not show: its own standard output, by the call
// it came in, and how its load or its unload ended when it did not return.
struct OutputNote {
    Operation operation = Operation::kClock;
    uint64_t calls = 0;  // calls that wrote
    uint64_t bytes = 0;
    uint32_t most = 0;   // in one call
    bool error = false;  // standard error, not standard output
};

struct EndNote {
    enum class How : uint8_t { kReturned, kCrashed, kHung, kExited } how = How::kReturned;
    uint32_t status = 0;  // kCrashed: the exception or the process's status; kExited: its status
    bool atExit = false;  // the unload returned, and the process's exit did not end as it should
};

// The items of the process's state (SnapshotItem bits) that changed, and the first change seen of
// each ("environment: added HST_X=1"): children see the same change with their own thread ids.
struct StateChanges {
    uint32_t items = 0;
    std::vector<std::pair<uint32_t, std::string>> texts{};  // by the item's bit

    void Add(uint32_t bit, const std::string& text) {
        if ((items & bit) == 0) {
            items |= bit;
            texts.emplace_back(bit, text);
        }
    }
    std::string TextOf(uint32_t bit) const {
        for (const auto& [item, text] : texts) {
            if (item == bit) {
                return text;
            }
        }
        return {};
    }
};

struct RunNotes {
    std::vector<OutputNote> output{};  // in the order first written
    uint64_t outputAtLoad = 0;         // bytes written while the module loaded
    uint64_t outputAtUnload = 0;       // and while it unloaded
    EndNote load{};                    // a load that did not return
    EndNote unload{};                  // deleting what was left, FreeLibrary, then the process's exit
    // The process's exit with the module still loaded, as an engine often ends: the module's
    // detach is the one with a non-null reserved argument.
    EndNote exit{};
    int endedFromOutside = 0;          // children ended by something other than the module
    bool stillLoaded = false;          // loaded still after FreeLibrary: the module pinned itself
    // What the module's load changed of the process's state, and its unload, in any child.
    StateChanges loadChanges{};
    StateChanges unloadChanges{};
    // For each session child that ran to its end: the handles its process held after its last
    // session less those it held before its first.
    std::vector<int32_t> handlesLeft{};
    // A library the module imports from reads the time in a way that cannot be scripted.
    bool unscriptedClock = false;
};

// Takes each session's records as soon as the session is over.
using SessionSink = std::function<void(SessionRun&& run)>;

// Session children ended by something other than the module: their sessions run again, up to
// this many times a run; past that the run cannot be trusted ("cannot tell").
inline constexpr int kOutsideEndsAllowed = 3;

struct BothStatus {
    RunStatus ours = RunStatus::kRan;
    RunStatus other = RunStatus::kRan;
};

class SessionRunner {
public:
    virtual ~SessionRunner() = default;
    // Runs 'sessions' in order on one module and hands every one of them to 'sink', in order, once:
    // complete, crashed, hung, ended with its process, or not run (after repeated crashes). Each
    // run's 'session' is its index in 'sessions'. kNotLoaded: the module did not load, and nothing
    // was handed on.
    // kNotLoaded also when the load crashed, hung or ended the process: Notes(side).load says so.
    virtual RunStatus Run(Side side, std::span<const Session> sessions, const SessionSink& sink) = 0;
    // The same sessions on both modules, as the run's own sessions: each sink gets its module's
    // sessions in order, on the calling thread, while the two may run at once. A runner may keep
    // what runs them from one call to the next, until EndRuns.
    virtual BothStatus RunBoth(std::span<const Session> sessions, const SessionSink& ours, const SessionSink& other) {
        const RunStatus first = Run(Side::kOurs, sessions, ours);
        if (first != RunStatus::kRan) {
            return BothStatus{first, RunStatus::kRan};
        }
        return BothStatus{first, Run(Side::kOther, sessions, other)};
    }
    // What RunBoth kept ends (the modules unload), so that Notes tell how.
    virtual void EndRuns() {}
    // From any thread: every run stops as soon as it can, and runs after it do not start.
    virtual void Interrupt() {}
    virtual bool Interrupted() const { return false; }
    // What each module did beyond its records, over every Run so far.
    virtual RunNotes Notes(Side) const { return {}; }
};

}  // namespace hst::compare
