#include "Difference.h"

#include <array>

#include "CallGate.h"
#include "Observations.h"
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
    case What::kObserved: {
        const ObservedRow& row = RowOf(static_cast<Observed>(key.item % kObservedCount));
        // Read once a session, after its last step: the call that changed it is in the shortest sequence.
        return row.compared == Compared::kSessionEnd ? std::string(row.kind) : operation + ": " + row.kind;
    }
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
    }
    return operation;
}

}  // namespace hst::compare
