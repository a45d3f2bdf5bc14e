#include "Difference.h"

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
    const std::string module(ModuleName(key.side));
    const std::string operation(OperationName(key.operation));
    switch (key.what) {
    case What::kEnding: return EndingText(key);
    case What::kHeapDamage: return module + " damages the heap in " + operation;
    case What::kStorageOverrun: return module + " writes past the class's 88 bytes in " + operation;
    case What::kRunsInOneOnly: return operation + ": runs in " + module + " only";
    case What::kResult: return operation + ": result";
    case What::kTimerExists: return operation + ": whether timer " + TimerName(key.timer) + " exists";
    case What::kField:
        return operation + ": " + (key.anotherTimer ? "another timer's " : "") + std::string(PlaceOf(key.field).name);
    case What::kTypeRecord: return operation + ": the record";
    }
    return operation;
}

}  // namespace hst::compare
