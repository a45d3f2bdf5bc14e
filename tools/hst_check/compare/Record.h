// What a session child reports after each step of a session, and how a session ended. The timer's
// 88 bytes are kept as the engine sees them, and read by the names of the kFields and kParts
// tables; beside them what else the engine can see change in a call, by the rows of
// kObservedRows (Observations.h), and what the call gate saw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CallGate.h"
#include "Observations.h"
#include "Plan.h"

namespace hst::compare {

// The class's size in the engine's ABI: the storage a caller gives the exported constructors.
inline constexpr size_t kTimerSize = 88;
// The channel type record GetType returns.
inline constexpr size_t kTypeRecordSize = 132;

enum class FieldId : uint8_t { kLastCount, kPassedCount, kTimeCount, kUseFastTimer, kFrequency };
enum class FieldType : uint8_t { kDouble, kFlag };

struct FieldPlace {
    FieldId id;
    std::string_view name;
    size_t offset;  // in the object, after the channel base class's 0x30 bytes
    FieldType type;
};

// The part of each timer a record holds (all of it), and the fields in it.
inline constexpr size_t kCapturedFrom = 0;
inline constexpr size_t kCapturedTo = kTimerSize;
inline constexpr std::array<FieldPlace, 5> kFields = {{
    {FieldId::kLastCount, "LastCount", 0x30, FieldType::kDouble},
    {FieldId::kPassedCount, "PassedCount", 0x38, FieldType::kDouble},
    {FieldId::kTimeCount, "TimeCount", 0x40, FieldType::kDouble},
    {FieldId::kUseFastTimer, "UseFastTimer", 0x48, FieldType::kFlag},
    {FieldId::kFrequency, "Frequency", 0x50, FieldType::kDouble},
}};
const FieldPlace& PlaceOf(FieldId field);

// The bytes of the object outside the five fields. The virtual table pointer is an address in
// each module's own image, so a record holds what it points to (VirtualTable), not the address.
// Padding is no field: no engine reads it, so a difference there is a note.
enum class PartKind : uint8_t { kVirtualTable, kBase, kPadding };
struct ObjectPart {
    std::string_view name;
    size_t from;
    size_t to;
    PartKind kind;
};
inline constexpr std::array<ObjectPart, 4> kParts = {{
    {"virtual table pointer", 0x00, 0x04, PartKind::kVirtualTable},
    {"base part (the engine's state)", 0x04, 0x2C, PartKind::kBase},
    {"padding after the base part", 0x2C, 0x30, PartKind::kPadding},
    {"padding after UseFastTimer", 0x49, 0x50, PartKind::kPadding},
}};
// What a timer's virtual table pointer points to, as the child records it in the first 4 bytes.
enum class VirtualTable : uint32_t {
    kElsewhere = 0,  // neither table: another class's, or no table
    kModules = 1,    // the module's exported ??_7Zem_HighSpeedTimer@@6B@
    kDerived = 2,    // the session child's own derived class's table
};
// The byte that fills a constructor's storage and each block the module allocates before the
// module writes them: a byte the module leaves unset shows as this.
inline constexpr uint8_t kPoison = 0xCD;


// The scripted clock imports, in the order of their rows in kObservedRows.
inline constexpr std::array<std::string_view, 3> kClockImportNames = {"QueryPerformanceCounter",
                                                                       "QueryPerformanceFrequency", "GetTickCount"};

// Where GetType's record lies, as flags of a record's typePlace.
inline constexpr uint8_t kTypeInModule = 1;    // inside the module's image
inline constexpr uint8_t kTypeSameAsFirst = 2;  // at the address of the process's first GetType

struct TimerState {
    bool live = false;
    std::array<uint8_t, kCapturedTo - kCapturedFrom> bytes{};  // the object's bytes from kCapturedFrom

    double Double(FieldId field) const;
    bool Flag(FieldId field) const;
    uint8_t FlagByte(FieldId field) const;
    void SetDouble(FieldId field, double value);
    void SetFlag(FieldId field, bool value);
    bool operator==(const TimerState&) const = default;
};

enum class StepStatus : uint8_t {
    kRan,
    kSkipped,         // could not run here: a timer it needs is not there, or the module lacks the export
    kCrashed,         // the last record of a child: 'code' is the exception's
    kHeapDamaged,     // ran, and the heap check failed after it
    kStorageOverrun,  // ran, and wrote past the class's 88 bytes of storage given to a constructor
    kSessionEnd,      // the timers left alive deleted after the last step
    kNotLoaded,       // the only record of a child whose module did not load
};

// Many results as one number: FNV-1a over each one's bits, every NaN as one (NaN payloads
// compare equal, as everywhere in the records).
struct ReadingsDigest {
    uint32_t hash = 2166136261u;
    void Add(double reading);
    void Add(uint32_t word);
};
// A step's two digests, in its result. kThreads: what every thread read by GetGoodTick, then by
// GetTick (each thread's digest in turn, thread 0 first). kLong: every call's result, then the
// five fields of every timer after the last call.
std::array<uint32_t, 2> ResultDigests(const std::array<uint8_t, 8>& result);
void SetResultDigests(std::array<uint8_t, 8>& result, const std::array<uint32_t, 2>& digests);

// A call's time on the real performance counter, in 100-ns units.
inline constexpr uint32_t kDurationUnitsPerMs = 10000;
// A call that takes longer than this is slow (where this module's calls take microseconds); one
// such call may also be a loaded machine's doing, so its session runs once more before it counts.
inline constexpr uint32_t kSlowCallFloor = 20 * kDurationUnitsPerMs;

struct StepRecord {
    uint32_t session = 0;  // the session's index in what the runner was given
    uint16_t step = 0;     // the session's step count for the end of the session
    StepStatus status = StepStatus::kRan;
    uint32_t code = 0;
    std::array<uint8_t, 8> result{};  // the call's double, or its bool or pointer as a first byte of 0 or 1
    std::vector<TimerState> timers{};  // by timer (a, b, ...); those past the end are not alive
    std::vector<uint8_t> typeRecord{};  // a GetType step's record, kTypeRecordSize bytes; else empty
    uint8_t typePlace = 0;              // a GetType step's kTypeInModule | kTypeSameAsFirst
    // What else the step's calls left or did, a value for each row of kObservedRows.
    Observations observed{};
    // What the step's calls did to the caller's registers, stack and flags, as the call gate saw
    // them: the breaches and flags raised of every call, the values of the first that broke a rule.
    gate::GateReport gate{};
    // At a session's end: the items of the process's state (ProcessSnapshot.h) that the session
    // changed, a bit each by SnapshotItem, and the changes as printed.
    uint32_t processChanged = 0;
    std::string processChanges{};

    double ResultDouble() const;
    bool ResultFlag() const;
    void SetResult(double value);
    void SetResult(bool value);
    // The timer's state after the step; a timer past the end is not alive.
    const TimerState& Timer(size_t timer) const;
    bool operator==(const StepRecord&) const = default;
};

enum class Ending : uint8_t {
    kComplete,  // every step and the session's end recorded
    kCrashed,   // the last record is the crash
    kHung,      // silent past the time limit, and stopped
    kExited,    // the child's process ended with 'exitStatus'
    kNotRun,    // not started: the runner gave up after repeated crashes
};

// One module's records of one session, as the runner hands them on.
struct SessionRun {
    uint32_t session = 0;  // the session's index in what the runner was given
    Ending ending = Ending::kComplete;
    uint32_t exitStatus = 0;
    std::vector<StepRecord> records{};  // from step 0 on, one a step, until the session ended

    const StepRecord* At(size_t step) const { return step < records.size() ? &records[step] : nullptr; }
};

}  // namespace hst::compare
