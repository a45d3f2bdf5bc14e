// The runner of the comparison on Windows: each module runs its sessions in session children of
// its own (hst_check.exe --session-child MODULE ENGINE_FOLDER ...), kLanes of them kept for the
// whole run, which get plans of sessions on standard input and send back every step's record, a
// session at a time, and say where they are in shared memory, so that a crash or a hang names the
// step it happened in. A child that crashes, hangs (silent past a time limit) or ends is followed
// by a new one from the next session on, up to a hundred times.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Runner.h"

namespace hst::compare {

struct ChildModules {
    std::string ours;          // this module's file
    std::string other;         // the other module's file (in a folder of its own: the same file name)
    std::string engineFolder;  // the folder whose core library both bind to
};

// Children of each module kept for a run. Each takes the same share of every batch whatever the
// machine, so that a seed repeats a run anywhere; 'jobs' says how many run at once.
inline constexpr size_t kLanes = 8;

// The runner of session children; null where modules cannot run (elsewhere than on Windows).
std::unique_ptr<SessionRunner> MakeChildRunner(const ChildModules& modules, unsigned jobs);

// The argument that makes the program a session child, as its first.
inline constexpr std::string_view kSessionChildArgument = "--session-child";

// Under Wine a thread's start makes about 1 MiB of the process resident until it ends: a run's
// children start threads (a kThreads step's, the warm-up's) holding one of this many mutexes of
// the runner's, so that the run's peak memory does not grow with the number of children starting
// threads at once, however long it runs. Mutexes, so that a child that ends holding one leaves it
// to the next (abandoned).
inline constexpr size_t kThreadSlots = 4;

// The session child: 'arguments' are the program's (program, kSessionChildArgument, MODULE,
// ENGINE_FOLDER, EVENTS, SHARED, WAKE, then kThreadSlots mutexes). Returns its exit status.
int SessionChildMain(std::span<char* const> arguments);

}  // namespace hst::compare
