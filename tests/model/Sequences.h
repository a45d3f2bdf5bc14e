// Random sequences of timer operations, played on the real timer (over the scripted clocks) and on
// the reference model, compared bit for bit after every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Zem_HighSpeedTimer;

namespace differential {

enum class Op : uint8_t { Construct, GoodTick, Tick, Time, Sync, Passed, Reset, SetFast, Undivided, Freq, Copy, Assign };
constexpr int kOpCount = 12;
constexpr int kTimers = 2;  // timer 0 is a Zem_HighSpeedTimer, timer 1 a class derived from it

// One operation and every reading it may take; an operation uses only the readings it asks for.
struct Step {
    Op op = Op::GoodTick;
    uint8_t target = 0;
    uint8_t source = 0;  // Copy and Assign
    bool flag = false;   // SetFast
    double argument = 0; // Sync and Passed
    std::optional<int64_t> counter[2];  // nullopt: the query fails
    uint32_t tick = 0;
    std::optional<int64_t> frequency;   // Construct; nullopt: the query fails
};

struct Divergence {
    size_t step;
    std::string what;
};

std::vector<Step> Generate(uint64_t seed, size_t maxSteps);
// Decodes steps from fuzzer bytes until they run out.
std::vector<Step> Decode(const uint8_t* data, size_t size);

// Called after the real timer ran each step: a test can corrupt it to see the comparison notice.
using Tamper = std::function<void(size_t step, Zem_HighSpeedTimer& timer)>;

std::optional<Divergence> Replay(const std::vector<Step>& steps, const Tamper& tamper = {});
// A shorter sequence that still diverges (steps removed while the divergence stays).
std::vector<Step> Shrink(std::vector<Step> steps);
std::string Describe(const std::vector<Step>& steps);

}  // namespace differential
