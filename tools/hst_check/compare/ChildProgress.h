// Where a session child is and the records it has made, in memory it shares with its runner:
// written by the child with plain stores, read by the runner as it polls, so that the child makes
// no system call for them, and whatever it ends by (a crash, a hang, the process ended by the
// module or killed from outside), every record it made is there to read.
#pragma once

#include <atomic>
#include <cstdint>

namespace hst::compare {

struct ChildProgress {
    // Moves on as each step starts and ends and as the module's code is entered and left:
    // unchanged for a call's time limit, with the module's code running, is a hang.
    std::atomic<uint32_t> beat{0};
    std::atomic<uint32_t> plan{0};     // plans taken so far; the current is plan - 1
    std::atomic<uint32_t> session{0};  // in the current plan
    std::atomic<uint32_t> step{0};     // the session's step count for its end
    // Nonzero while the module's code runs for the child: a step's calls, the load, the unload and
    // the process's exit. A child that ends in its load or its unload with this set was ended by
    // the module.
    std::atomic<uint32_t> inModule{0};
    std::atomic<uint32_t> finishing{0};  // the module unloaded: the process is ending as it should
    // The module called a function that ends the process (ExitProcess, TerminateProcess, exit,
    // abort, ... through its imports): its end is the module's. A child that ends without this, a
    // crash record or a hang was ended from outside (or in a way no import shows).
    std::atomic<uint32_t> exiting{0};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the runner and the child share it across processes");

// The records' bytes, a ring: the child writes and moves 'written' on, the runner reads and moves
// 'taken' on; both count every byte ever put (modulo 2^32, which the ring's size divides). A
// child that finds it full waits for the runner.
inline constexpr uint32_t kRingBytes = 1u << 18;
struct RecordRing {
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> taken{0};
    uint8_t bytes[kRingBytes];
};

struct ChildShared {
    ChildProgress progress;
    RecordRing ring;
};
inline constexpr uint32_t kChildSharedBytes = sizeof(ChildShared);

}  // namespace hst::compare
