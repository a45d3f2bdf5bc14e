#include "ScriptedTiming.h"

#include <deque>
#include <optional>

#include "WindowsTiming.h"

namespace scripted_timing {
namespace {

struct Script {
    std::deque<std::optional<int64_t>> counter;  // nullopt: the query fails
    std::deque<uint32_t> ticks;
    std::vector<Call> calls;
    int64_t frequency = kDefaultFrequency;
    bool frequencyFails = false;
    bool overrun = false;
};

Script& State() {
    static Script script;
    return script;
}

}  // namespace

void Reset() {
    Script& script = State();
    script.counter.clear();
    script.ticks.clear();
    script.calls.clear();
    // Recording a call must not allocate while a test counts the allocations of the code under
    // test; the capacity is kept from one reset to the next.
    script.calls.reserve(1u << 16);
    script.frequency = kDefaultFrequency;
    script.frequencyFails = false;
    script.overrun = false;
}
void SetFrequency(int64_t ticksPerSecond) {
    State().frequency = ticksPerSecond;
    State().frequencyFails = false;
}
void FailFrequency() { State().frequencyFails = true; }
void PushCounter(int64_t value) { State().counter.emplace_back(value); }
void PushCounterFailure() { State().counter.emplace_back(std::nullopt); }
void PushTickCount(uint32_t milliseconds) { State().ticks.push_back(milliseconds); }
const std::vector<Call>& Calls() { return State().calls; }
void ClearCalls() { State().calls.clear(); }
size_t PendingCounterEntries() { return State().counter.size(); }
size_t PendingTickCounts() { return State().ticks.size(); }
bool Overrun() { return State().overrun; }

}  // namespace scripted_timing

using scripted_timing::Call;
using scripted_timing::State;

extern "C" int QueryPerformanceCounter(int64_t* count) {
    auto& script = State();
    script.calls.push_back(Call::QueryPerformanceCounter);
    if (script.counter.empty()) {
        script.overrun = true;
        return 0;
    }
    const std::optional<int64_t> entry = script.counter.front();
    script.counter.pop_front();
    if (!entry) {
        *count = -0x5A5A5A5A;  // garbage a caller must not use
        return 0;
    }
    *count = *entry;
    return 1;
}

extern "C" int QueryPerformanceFrequency(int64_t* frequency) {
    auto& script = State();
    script.calls.push_back(Call::QueryPerformanceFrequency);
    if (script.frequencyFails) {
        return 0;
    }
    *frequency = script.frequency;
    return 1;
}

extern "C" uint32_t GetTickCount(void) {
    auto& script = State();
    script.calls.push_back(Call::GetTickCount);
    if (script.ticks.empty()) {
        script.overrun = true;
        return 0;
    }
    const uint32_t ticks = script.ticks.front();
    script.ticks.pop_front();
    return ticks;
}

extern "C" int DisableThreadLibraryCalls(void*) {
    State().calls.push_back(Call::DisableThreadLibraryCalls);
    return 1;
}
