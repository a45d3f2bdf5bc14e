// How a session reads for a person: each step as a line of code ("a.GetIfTimeHasPassed(0.5)",
// "tick count 4294967290 -> 5"), and the operation a step calls, which names kinds of difference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Plan.h"

namespace hst::compare {

// The shortest of 15 or 17 significant digits that reads back as the same double; "nan", "inf",
// "-inf", "0" and "-0" for the values without digits.
std::string FormatDouble(double value);
// "0x%08X": a Windows exception code or exit status.
std::string Hex32(uint32_t value);
std::string TimerName(int timer);  // "a", "b", ...

// The step as code, given the clock before it (a clock step says where it moves the clock from).
std::string DescribeStep(const Step& step, const ClockState& before);

// What a step calls, as a kind of difference names it.
enum class Operation : uint8_t {
    kClock, kInitDll, kConstruct, kCopyConstruct, kAssign, kDelete, kGetType,
    kGetTick, kGetGoodTick, kGetTime, kSyncTime, kSetUseFastTimer, kGetIfTimeHasPassed, kResetTimer,
    kGetUndevidedTime, kGetFreqency, kOtherSlot,
    kSessionEnd,  // deleting the timers a session left alive, after its last step
    kLongUse,     // a kLong step: the nine operations, many calls on each of a few timers
};
Operation OperationOf(const Step& step);
// "GetTick", "the assignment", "deleting the timers left at the end", ...
std::string_view OperationName(Operation operation);

// What a step's call returns, as the records compare it.
// kCount: a count as a double (timers InitDLL gave); kDigests: a kThreads or kLong step's two
// digests (ResultDigests).
enum class ResultType : uint8_t { kNone, kDouble, kBool, kPointer, kCount, kDigests };
ResultType ResultTypeOf(const Step& step);

}  // namespace hst::compare
