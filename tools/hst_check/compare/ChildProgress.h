// Where a session child is, in memory it shares with its runner: written by the child with plain
// stores around every step, read by the runner only when the child has been silent, so that
// watching costs the child no system call. The records themselves come on a pipe, a session at a
// time.
#pragma once

#include <atomic>
#include <cstdint>

namespace hst::compare {

struct ChildProgress {
    // Moves on as each step starts and ends: unchanged for a call's time limit is a hang.
    std::atomic<uint32_t> beat{0};
    std::atomic<uint32_t> plan{0};     // plans taken so far; the current is plan - 1
    std::atomic<uint32_t> session{0};  // in the current plan
    std::atomic<uint32_t> step{0};     // the session's step count for its end
    // Nonzero while the module's code runs for the child: a step's calls, the load, the unload and
    // the process's exit. A child that ends with this clear and no crash record was ended by
    // something other than the module.
    std::atomic<uint32_t> inModule{0};
    std::atomic<uint32_t> finishing{0};  // the module unloaded: the process is ending as it should
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the runner and the child share it across processes");

inline constexpr uint32_t kChildProgressBytes = 4096;

}  // namespace hst::compare
