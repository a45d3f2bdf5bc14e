// A difference between the two modules' records of one session, and the kind it is of: the
// operation and what differs in it, as a key that counts sessions of one kind together and as the
// text the report names it by.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "Record.h"
#include "StepText.h"

namespace hst::compare {

enum class Side : uint8_t { kOurs, kOther };
std::string_view ModuleName(Side side);  // "this module", "the other module"

// The kinds known to change nothing an engine relies on: they get a note, not a difference.
enum class Known : uint8_t { kNone, kMendedWrap, kX87Rounding, kPadding };

enum class What : uint8_t {
    kEnding,          // one or both modules crashed, hung or ended their process
    kHeapDamage,
    kStorageOverrun,  // wrote past the class's 88 bytes
    kRunsInOneOnly,
    kResult,
    kTimerExists,     // whether a timer exists after the step
    kField,
    kTypeRecord,      // GetType's record
    kObjectPart,      // the object's bytes outside the five fields: 'item' indexes kParts
    kTypePlace,       // where GetType's record lies: 'item' is kTypeInModule or kTypeSameAsFirst
    kObserved,        // a row of kObservedRows (Observations.h): 'item' its Observed
    kTimersGiven,     // how many timers InitDLL gave at scale: 'item' a ScaleItem
    kThreadReadings,  // what each of kThreadCount threads at once read of its own timer, by the operation
    kLongUse,         // over a kLong step: 'item' 0 the results, 1 the timers' fields after it
    kProcessChange,   // over a session, an item of the process's state: 'item' a SnapshotItem, 'side' who changed it
    kConvention,      // the calling convention, as the call gate saw it: 'item' the breach's bit, 'side' who broke it
};

enum class ScaleItem : uint8_t { kAlive, kOverTime };


// How one module's session ended at the step, for kEnding.
struct SideEnd {
    enum class How : uint8_t { kRan, kCrashed, kHung, kExited } how = How::kRan;
    uint32_t code = 0;  // the exception code of a crash, the exit status of an ended process

    auto operator<=>(const SideEnd&) const = default;
};

struct Key {
    Known known = Known::kNone;  // a known kind is one kind, whatever the rest
    Operation operation = Operation::kClock;
    What what = What::kResult;
    Side side = Side::kOurs;            // kHeapDamage, kStorageOverrun: which module; kRunsInOneOnly: the one it ran in
    uint8_t timer = 0;                  // kTimerExists
    bool anotherTimer = false;          // kField: of a timer other than the step's
    FieldId field = FieldId::kLastCount;  // kField
    uint8_t item = 0;                   // kObjectPart, kTypePlace, kObserved, kProcessChange, kConvention
    // kResult, kField: a difference no larger than rounding, from a module that does not compute
    // with the x87 unit (so not the known x87 kind)
    bool rounding = false;
    std::array<SideEnd, 2> ends{};      // kEnding: this module's, the other's

    auto operator<=>(const Key&) const = default;
};

// "GetIfTimeHasPassed: PassedCount", "the other module crashes in SyncTime (exception 0xC0000005)",
// "x87 rounding", ...
std::string KindText(const Key& key);

struct Difference {
    Key key;
    int step = 0;        // the session's step count for the end of the session
    std::string detail;  // the step and what differs in it: "a.GetTick() = 0.5 vs 0.25"
    std::string kindText{};  // the kind's line, where it says more than KindText(key): a breach's values
};

}  // namespace hst::compare
