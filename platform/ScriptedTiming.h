// A scripted stand-in for the Windows timing services, for tests.
//
// Each call of QueryPerformanceCounter takes the next entry of the counter script (a value, or a
// failure), each GetTickCount the next tick count. Every call is recorded in order, so a test can
// check both what the timer computed and which services it asked, and when. A call that finds its
// script empty fails (counter) or returns 0 (tick count) and marks the script as overrun, which
// tests treat as a fault of the sequence under test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace scripted_timing {

enum class Call { QueryPerformanceCounter, QueryPerformanceFrequency, GetTickCount, DisableThreadLibraryCalls };

constexpr int64_t kDefaultFrequency = 10'000'000;

// Empties both scripts and the call record; the frequency goes back to kDefaultFrequency.
void Reset();

void SetFrequency(int64_t ticksPerSecond);
// QueryPerformanceFrequency then returns zero and leaves its output alone.
void FailFrequency();

void PushCounter(int64_t value);
void PushCounterFailure();
void PushTickCount(uint32_t milliseconds);

const std::vector<Call>& Calls();
void ClearCalls();

size_t PendingCounterEntries();
size_t PendingTickCounts();
bool Overrun();

}  // namespace scripted_timing
