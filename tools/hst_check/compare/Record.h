// What a session child reports after each step of a session, and how a session ended. The timer's
// bytes are kept as the engine sees them, and read by the names of the kFields table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// The part of each timer a record holds, and the fields in it.
inline constexpr size_t kCapturedFrom = 0x30;
inline constexpr size_t kCapturedTo = 0x58;
inline constexpr std::array<FieldPlace, 5> kFields = {{
    {FieldId::kLastCount, "LastCount", 0x30, FieldType::kDouble},
    {FieldId::kPassedCount, "PassedCount", 0x38, FieldType::kDouble},
    {FieldId::kTimeCount, "TimeCount", 0x40, FieldType::kDouble},
    {FieldId::kUseFastTimer, "UseFastTimer", 0x48, FieldType::kFlag},
    {FieldId::kFrequency, "Frequency", 0x50, FieldType::kDouble},
}};
const FieldPlace& PlaceOf(FieldId field);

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

struct StepRecord {
    uint32_t session = 0;  // the session's index in what the runner was given
    uint16_t step = 0;     // the session's step count for the end of the session
    StepStatus status = StepStatus::kRan;
    uint32_t code = 0;
    std::array<uint8_t, 8> result{};  // the call's double, or its bool or pointer as a first byte of 0 or 1
    std::vector<TimerState> timers{};  // by timer (a, b, ...); those past the end are not alive
    std::vector<uint8_t> typeRecord{};  // a GetType step's record, kTypeRecordSize bytes; else empty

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
