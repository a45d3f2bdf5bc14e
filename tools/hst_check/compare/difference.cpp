#include "Difference.h"

#include <array>

#include "CallGate.h"
#include "ProcessSnapshot.h"

namespace hst::compare {
namespace {

std::string EndingText(const Key& key) {
    std::string text;
    for (const Side side : {Side::kOurs, Side::kOther}) {
        const SideEnd& end = key.ends[static_cast<size_t>(side)];
        if (end.how == SideEnd::How::kRan) {
            continue;
        }
        if (!text.empty()) {
            text += "; ";
        }
        const std::string module(ModuleName(side));
        const std::string operation(OperationName(key.operation));
        switch (end.how) {
        case SideEnd::How::kCrashed: text += module + " crashes in " + operation + " (exception " + Hex32(end.code) + ")"; break;
        case SideEnd::How::kHung: text += module + " hangs in " + operation; break;
        default: text += module + "'s process ends (status " + Hex32(end.code) + ") in " + operation; break;
        }
    }
    return text;
}

std::string_view ProcessItemText(uint8_t item) {
    switch (static_cast<ProcessItem>(item)) {
    case ProcessItem::kControlWord: return "the caller's x87 control word after the call";
    case ProcessItem::kMxcsr: return "the caller's MXCSR after the call";
    case ProcessItem::kAffinity: return "the calling thread's affinity, read after each session";
    case ProcessItem::kPriority: return "the calling thread's priority, read after each session";
    default: return "the last-error value after the call";
    }
}

std::string_view HeapItemText(uint8_t item) {
    switch (static_cast<HeapItem>(item)) {
    case HeapItem::kBlocks: return "heap blocks the module holds";
    case HeapItem::kBytes: return "heap bytes the module holds";
    default: return "the largest allocation";
    }
}

std::string_view OwnSlotName(uint8_t item) {
    constexpr std::array<std::string_view, kOwnSlotCount> kNames = {
        "GetTick", "GetGoodTick", "GetTime", "SyncTime", "SetUseFastTimer", "GetIfTimeHasPassed", "ResetTimer",
        "GetUndevidedTime", "GetFreqency"};
    return item < kNames.size() ? kNames[item] : "?";
}

}  // namespace

std::string_view ModuleName(Side side) { return side == Side::kOurs ? "this module" : "the other module"; }

std::string KindText(const Key& key) {
    if (key.known == Known::kMendedWrap) {
        return "the mended tick-count wrap";
    }
    if (key.known == Known::kX87Rounding) {
        return "x87 rounding";
    }
    if (key.known == Known::kPadding) {
        return "padding bytes";
    }
    const std::string module(ModuleName(key.side));
    const std::string operation(OperationName(key.operation));
    switch (key.what) {
    case What::kEnding: return EndingText(key);
    case What::kHeapDamage: return module + " damages the heap in " + operation;
    case What::kStorageOverrun: return module + " writes past the class's 88 bytes in " + operation;
    case What::kRunsInOneOnly: return operation + ": runs in " + module + " only";
    case What::kResult: return operation + ": result" + (key.rounding ? " (by rounding, without the x87 unit)" : "");
    case What::kTimerExists: return operation + ": whether timer " + TimerName(key.timer) + " exists";
    case What::kField:
        return operation + ": " + (key.anotherTimer ? "another timer's " : "") + std::string(PlaceOf(key.field).name) +
               (key.rounding ? " (by rounding, without the x87 unit)" : "");
    case What::kTypeRecord: return operation + ": the record";
    case What::kObjectPart:
        return operation + ": " + (key.anotherTimer ? "another timer's " : "the timer's ") +
               std::string(kParts[key.item % kParts.size()].name);
    case What::kTypePlace:
        return operation + (key.item == kTypeInModule ? ": whether the record lies in the module"
                                                      : ": whether the record stays at its first address");
    case What::kProcessState: {
        const auto item = static_cast<ProcessItem>(key.item);
        // Read once a session, after its last step: the call that changed them is in the shortest sequence.
        if (item == ProcessItem::kAffinity || item == ProcessItem::kPriority) {
            return std::string(ProcessItemText(key.item));
        }
        return operation + ": " + std::string(ProcessItemText(key.item));
    }
    case What::kClockCalls:
        return operation + ": calls of " + std::string(kClockImportNames[key.item % kClockImportNames.size()]);
    case What::kVirtualCalls:
        return operation + ": calls through the table of a derived class to " + std::string(OwnSlotName(key.item));
    case What::kHeap: return operation + ": " + std::string(HeapItemText(key.item));
    case What::kTimersGiven:
        return operation + (static_cast<ScaleItem>(key.item) == ScaleItem::kAlive
                                ? ": the timers it gives with hundreds alive at once (an engine with many channels gets null)"
                                : ": the timers it gives over thousands of channels made and deleted (an engine that "
                                  "makes many channels over its life gets null)");
    case What::kThreadReadings:
        return operation + ": what each of " + std::to_string(kThreadCount) +
               " threads at once reads of its own timer (an engine's threads read each other's time)";
    case What::kLongUse:
        return operation + (key.item == 0 ? ": what the nine operations return over " : ": the timers' fields after ") +
               std::to_string(kLongCalls) + " calls on each of " + std::to_string(kLongTimers) +
               " timers (an engine that runs for hours gets another time)";
    case What::kProcessChange:
        return module + " changes the process's " + std::string(RowOf(static_cast<SnapshotItem>(key.item)).name) +
               " over a session (an engine's process keeps the change)";
    case What::kConvention:
        return module + "'s " + gate::BreachText(operation, static_cast<gate::Breach>(1u << key.item), gate::GateReport{});
    case What::kTime:
        return operation + ": the time a call takes (milliseconds where this module takes microseconds: the "
                           "engine waits in every such call)";
    }
    return operation;
}

}  // namespace hst::compare
