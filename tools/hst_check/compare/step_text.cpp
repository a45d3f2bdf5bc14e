/*
 * Puts steps, timers and numbers into the words of the report, and sorts steps by the operation
 * and the type of result they stand for. DescribeStep words clock changes from the clock state
 * before the step and hands the other steps to DescribeCall. Calls through the nine own slots are
 * named from one table, which SlotName reaches from a Slot and OperationName from an Operation.
 * Both subtract their enum's kGetTick, so the two enums and the table must keep the same order.
 */
#include "StepText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "HexText.h"

namespace hst::compare {
namespace {

// Indexed by distance from kGetTick: 0 is GetTick, 3 is SyncTime. A name out of place would
// compile and mislabel calls, and one too few would leave an empty name at the end.
constexpr std::array<std::string_view, kOwnSlotCount> kSlotNames = {
    "GetTick", "GetGoodTick", "GetTime", "SyncTime", "SetUseFastTimer",
    "GetIfTimeHasPassed", "ResetTimer", "GetUndevidedTime", "GetFreqency"};

// As printf's "%.*g" gives them.
std::string Digits(double value, int precision) {
    // Room for the 15 and 17 digits asked for here: a sign, 17 digits, a point and an exponent
    // such as e-308 take 24 characters. The loop covers greater precisions.
    std::string digits(32, '\0');
    for (;;) {
        const auto made = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::general, precision);
        if (made.ec == std::errc()) {
            // std::to_chars writes no terminating null, so the length comes from the end pointer
            // it returns.
            digits.resize(static_cast<size_t>(made.ptr - digits.data()));
            return digits;
        }
        digits.resize(digits.size() * 2);
    }
}

bool ReadsBack(const std::string& text, double value) {
    double read = 0.0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), read);
    // Compares values, not text: it tells whether the digits identify this very double.
    return parsed.ec == std::errc() && read == value;
}

bool HasOwnSlot(const Step& step) {
    const auto slot = static_cast<int>(step.slot);
    // Holds only while the nine slots are contiguous in the enum, from kGetTick to kGetFreqency.
    return slot >= static_cast<int>(Slot::kGetTick) && slot <= static_cast<int>(Slot::kGetFreqency);
}

std::string_view SlotName(const Step& step) {
    return HasOwnSlot(step) ? kSlotNames[static_cast<size_t>(static_cast<int>(step.slot) - static_cast<int>(Slot::kGetTick))]
                            : "a slot";
}

std::string DescribeCall(const Step& step) {
    const std::string name = TimerName(step.target);
    const std::string source = TimerName(step.source);
    switch (step.kind) {
    case StepKind::kInitDll: return name + " = InitDLL()";
    case StepKind::kConstruct: return name + " = Zem_HighSpeedTimer()";
    case StepKind::kCopyConstruct: return name + " = Zem_HighSpeedTimer(" + source + ")";
    case StepKind::kAssign: return name + " = " + source + " (assignment)";
    case StepKind::kDelete: return "delete " + name;
    case StepKind::kGetType: return "GetType()";
    // For the steps at scale, value is a count: timers here, channels for kChurn, calls for
    // kThreads and kLong.
    case StepKind::kCrowd: return "InitDLL() " + std::to_string(step.value) + " times, every timer kept alive";
    case StepKind::kDisperse: return "delete the timers kept alive";
    case StepKind::kChurn: return "InitDLL() and delete, " + std::to_string(step.value) + " channels one after another";
    case StepKind::kThreads:
        return std::to_string(kThreadCount) + " threads released at once, " + std::to_string(step.value) +
               " GetGoodTick() and GetTick() each on a timer of its own";
    case StepKind::kLong:
        return std::to_string(kLongTimers) + " timers, " + std::to_string(step.value) +
               " calls of the nine operations each on a moving clock";
    default: break;
    }
    // Kinds without a wording above, kVirtual among them, read as a call through a slot, such as
    // a.SyncTime(0.5) for timer 0.
    std::string text = name + "." + std::string(SlotName(step)) + "(";
    // Only these two slots show the step's number and only SetUseFastTimer its flag; the others
    // get empty parentheses, whatever the step holds.
    if (step.slot == Slot::kSyncTime || step.slot == Slot::kGetIfTimeHasPassed) {
        text += FormatDouble(step.argument);
    } else if (step.slot == Slot::kSetUseFastTimer) {
        text += step.flag ? "true" : "false";
    }
    return text + ")";
}

}  // namespace

std::string FormatDouble(double value) {
    // Handled before the digits, because a NaN equals nothing, itself included, and ReadsBack
    // could never accept it.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    if (value == 0.0) {
        // -0.0 equals 0.0, so the sign bit is what tells them apart in the text.
        return std::signbit(value) ? "-0" : "0";
    }
    // Fifteen digits keep 0.1 as "0.1". The sum 0.1 + 0.2 would read "0.3", which reads back as
    // another double, so it is given with 17 digits, 0.30000000000000004; 17 are enough to
    // identify a double.
    std::string text = Digits(value, 15);
    return ReadsBack(text, value) ? text : Digits(value, 17);
}

std::string Hex32(uint32_t value) { return HexText(value, 8); }

// Timer 0 is a and timer 7 is h; numbers past 25 would leave the letters.
std::string TimerName(int timer) { return std::string(1, static_cast<char>('a' + timer)); }

std::string DescribeStep(const Step& step, const ClockState& before) {
    switch (step.kind) {
    case StepKind::kSetCounter:
        return "counter " + std::to_string(before.counter) + " -> " + std::to_string(step.value);
    case StepKind::kCounterFails:
        return step.flag ? "QueryPerformanceCounter fails" : "QueryPerformanceCounter works again";
    case StepKind::kSetFrequency:
        return "frequency " + std::to_string(before.frequency) + " -> " + std::to_string(step.value);
    case StepKind::kSetTickCount:
        // Shown modulo 2^32, the range of a tick count: a value of 4294967301 reads as 5.
        return "tick count " + std::to_string(before.tickCount) + " -> " +
               std::to_string(static_cast<uint32_t>(step.value));
    default: return DescribeCall(step);
    }
}

// Several kinds may share an operation: kCrowd and kChurn count as InitDLL, kDisperse as deletion.
Operation OperationOf(const Step& step) {
    switch (step.kind) {
    case StepKind::kInitDll: return Operation::kInitDll;
    case StepKind::kConstruct: return Operation::kConstruct;
    case StepKind::kCopyConstruct: return Operation::kCopyConstruct;
    case StepKind::kAssign: return Operation::kAssign;
    case StepKind::kDelete: return Operation::kDelete;
    case StepKind::kGetType: return Operation::kGetType;
    case StepKind::kCrowd:
    case StepKind::kChurn: return Operation::kInitDll;
    case StepKind::kDisperse: return Operation::kDelete;
    // Such a step calls GetTick too, but one operation has to stand for it.
    case StepKind::kThreads: return Operation::kGetGoodTick;
    case StepKind::kLong: return Operation::kLongUse;
    case StepKind::kVirtual:
        // SyncTime is three past kGetTick in Slot, so it becomes the operation three past kGetTick
        // there.
        return HasOwnSlot(step) ? static_cast<Operation>(static_cast<int>(Operation::kGetTick) +
                                                         static_cast<int>(step.slot) - static_cast<int>(Slot::kGetTick))
                                : Operation::kOtherSlot;
    default: return Operation::kClock;
    }
}

std::string_view OperationName(Operation operation) {
    switch (operation) {
    case Operation::kClock: return "the clock";
    case Operation::kInitDll: return "InitDLL";
    case Operation::kConstruct: return "the default constructor";
    case Operation::kCopyConstruct: return "the copy constructor";
    case Operation::kAssign: return "the assignment";
    case Operation::kDelete: return "deletion through slot 0";
    case Operation::kGetType: return "GetType";
    case Operation::kOtherSlot: return "a slot";
    case Operation::kSessionEnd: return "deleting the timers left at the end";
    case Operation::kLongUse: return "long use";
    default:
        // Whatever has no case above is taken for one of the nine; an operation added outside that
        // range needs its own case, or the index leaves the table.
        return kSlotNames[static_cast<size_t>(static_cast<int>(operation) - static_cast<int>(Operation::kGetTick))];
    }
}

ResultType ResultTypeOf(const Step& step) {
    if (step.kind == StepKind::kInitDll) {
        return ResultType::kPointer;
    }
    if (step.kind == StepKind::kCrowd || step.kind == StepKind::kChurn) {
        return ResultType::kCount;
    }
    if (step.kind == StepKind::kThreads || step.kind == StepKind::kLong) {
        return ResultType::kDigests;
    }
    // The slot is looked at only for kVirtual, so the kinds must be sorted out first.
    if (step.kind != StepKind::kVirtual) {
        return ResultType::kNone;
    }
    switch (step.slot) {
    case Slot::kSyncTime:
    case Slot::kSetUseFastTimer:
    case Slot::kResetTimer: return ResultType::kNone;
    case Slot::kGetIfTimeHasPassed: return ResultType::kBool;
    // The getters return a double, and a slot outside the nine is treated alike.
    default: return ResultType::kDouble;
    }
}

}  // namespace hst::compare
