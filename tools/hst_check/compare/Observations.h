// What a session child observes of each call besides its result and the timers' bytes: the
// caller's state the call leaves, the clock imports and derived-table slots it called, the heap the
// module holds, the thread's settings and the call's time. Each is one row of kObservedRows: its
// name as a step's detail prints it, the kind of difference it makes, how the session child takes
// it, how two modules' values compare and how a value prints. The table is the list of what is
// compared: the record's wire form, the comparison, the report's texts and the list in
// docs/checking.md all follow it, and the session child's capture has a case for each row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hst::compare {

enum class Observed : uint8_t {
    kControlWord,
    kMxcsr,
    kLastError,
    kCounterCalls,  // the clock imports, in kClockImportNames' order
    kFrequencyCalls,
    kTickCountCalls,
    kGetTickCalls,  // the derived class's own slots, in their table order
    kGetGoodTickCalls,
    kGetTimeCalls,
    kSyncTimeCalls,
    kSetUseFastTimerCalls,
    kGetIfTimeHasPassedCalls,
    kResetTimerCalls,
    kGetUndevidedTimeCalls,
    kGetFreqencyCalls,
    kHeapBlocks,
    kHeapBytes,
    kLargestAllocation,
    kThreadAffinity,
    kThreadPriority,
    kDuration,
    kCount
};
inline constexpr size_t kObservedCount = static_cast<size_t>(Observed::kCount);

// When two modules' values are held to each other:
//   kEachCall:       after every call, equal in the row's mask;
//   kEachCallAndEnd: so, and once more after the timers a session left are deleted;
//   kSessionEnd:     after a session's last step only (read once a session: each read is a
//                    round trip to the system);
//   kMedian:         over a session, each operation's median of it: a finding only when the other
//                    module's is over kSlowCallFloor and a thousand times this one's.
enum class Compared : uint8_t { kEachCall, kEachCallAndEnd, kSessionEnd, kMedian };
enum class Shown : uint8_t { kDecimal, kSigned, kHex, kMilliseconds };

struct ObservedRow {
    Observed item;
    const char* name;   // in a step's detail: "x87 control word 0x027F vs 0x007F"
    const char* kind;   // the kind of difference, after the operation's name ("GetTick: ...")
    const char* taken;  // how the session child takes it
    Compared compared;
    uint32_t mask;   // the bits compared
    uint8_t bytes;   // its size in a record on the wire: 2 or 4
    Shown shown;
};

inline constexpr uint32_t kAllBits = 0xFFFFFFFFu;
// The last-error value the caller sets before each call: a call that leaves it shows.
inline constexpr uint32_t kLastErrorMark = 0x0BADC0DE;
// MXCSR's control bits; its low six are sticky exception flags, set by any inexact SSE result, which
// an engine does not read as state a call gave it (the call gate reports the ones a fault raises).
inline constexpr uint32_t kMxcsrControlBits = ~uint32_t{0x3F};

// In Observed order (a static_assert holds the two to each other).
inline constexpr std::array<ObservedRow, kObservedCount> kObservedRows = {{
    {Observed::kControlWord, "x87 control word", "the caller's x87 control word after the call",
     "the x87 control word the call leaves its caller, as the call gate reads it on return", Compared::kEachCall,
     0xFFFF, 2, Shown::kHex},
    {Observed::kMxcsr, "MXCSR", "the caller's MXCSR after the call",
     "MXCSR as the call leaves it, as the call gate reads it on return: its control bits", Compared::kEachCall,
     kMxcsrControlBits, 4, Shown::kHex},
    {Observed::kLastError, "last error", "the last-error value after the call",
     "GetLastError after the call, set to 0x0BADC0DE before it", Compared::kEachCall, kAllBits, 4, Shown::kHex},
    {Observed::kCounterCalls, "QueryPerformanceCounter calls", "calls of QueryPerformanceCounter",
     "the module's calls of its scripted QueryPerformanceCounter import in the call", Compared::kEachCall, 0xFFFF, 2,
     Shown::kDecimal},
    {Observed::kFrequencyCalls, "QueryPerformanceFrequency calls", "calls of QueryPerformanceFrequency",
     "the module's calls of its scripted QueryPerformanceFrequency import in the call", Compared::kEachCall, 0xFFFF,
     2, Shown::kDecimal},
    {Observed::kTickCountCalls, "GetTickCount calls", "calls of GetTickCount",
     "the module's calls of its scripted GetTickCount import in the call", Compared::kEachCall, 0xFFFF, 2,
     Shown::kDecimal},
    {Observed::kGetTickCalls, "derived GetTick calls", "calls through the table of a derived class to GetTick",
     "in a session of derived timers, the calls of the derived table's GetTick in the call, the call itself included",
     Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kGetGoodTickCalls, "derived GetGoodTick calls",
     "calls through the table of a derived class to GetGoodTick", "so, of its GetGoodTick", Compared::kEachCall,
     0xFFFF, 2, Shown::kDecimal},
    {Observed::kGetTimeCalls, "derived GetTime calls", "calls through the table of a derived class to GetTime",
     "so, of its GetTime", Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kSyncTimeCalls, "derived SyncTime calls", "calls through the table of a derived class to SyncTime",
     "so, of its SyncTime", Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kSetUseFastTimerCalls, "derived SetUseFastTimer calls",
     "calls through the table of a derived class to SetUseFastTimer", "so, of its SetUseFastTimer",
     Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kGetIfTimeHasPassedCalls, "derived GetIfTimeHasPassed calls",
     "calls through the table of a derived class to GetIfTimeHasPassed", "so, of its GetIfTimeHasPassed",
     Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kResetTimerCalls, "derived ResetTimer calls", "calls through the table of a derived class to ResetTimer",
     "so, of its ResetTimer", Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kGetUndevidedTimeCalls, "derived GetUndevidedTime calls",
     "calls through the table of a derived class to GetUndevidedTime", "so, of its GetUndevidedTime",
     Compared::kEachCall, 0xFFFF, 2, Shown::kDecimal},
    {Observed::kGetFreqencyCalls, "derived GetFreqency calls",
     "calls through the table of a derived class to GetFreqency", "so, of its GetFreqency", Compared::kEachCall,
     0xFFFF, 2, Shown::kDecimal},
    {Observed::kHeapBlocks, "blocks held", "heap blocks the module holds",
     "the blocks the module holds through its runtime's operator new and operator delete, counted from the session's "
     "start",
     Compared::kEachCallAndEnd, kAllBits, 4, Shown::kSigned},
    {Observed::kHeapBytes, "bytes held", "heap bytes the module holds", "so, their bytes", Compared::kEachCallAndEnd,
     kAllBits, 4, Shown::kSigned},
    {Observed::kLargestAllocation, "largest allocation", "the largest allocation",
     "the largest single allocation of the call, bytes", Compared::kEachCall, kAllBits, 4, Shown::kDecimal},
    {Observed::kThreadAffinity, "thread affinity", "the calling thread's affinity, read after each session",
     "after the session, as SetThreadAffinityMask returns it when it puts the first mask back", Compared::kSessionEnd, kAllBits, 4,
     Shown::kHex},
    {Observed::kThreadPriority, "thread priority", "the calling thread's priority, read after each session",
     "GetThreadPriority after the session (each session starts at the thread's first priority and mask)", Compared::kSessionEnd, kAllBits, 4, Shown::kSigned},
    {Observed::kDuration, "time",
     "the time a call takes (milliseconds where this module takes microseconds: the engine waits in every such call)",
     "the real performance counter around the call, in 100 ns units", Compared::kMedian, kAllBits, 4,
     Shown::kMilliseconds},
}};

const ObservedRow& RowOf(Observed item);

// The observed calls of clock import 'import' (kClockImportNames' index), of own slot 'slot'
// (GetTick 0).
constexpr Observed ClockCallsOf(size_t import) {
    return static_cast<Observed>(static_cast<size_t>(Observed::kCounterCalls) + import);
}
constexpr Observed SlotCallsOf(size_t slot) {
    return static_cast<Observed>(static_cast<size_t>(Observed::kGetTickCalls) + slot);
}

// One call's observations, each kept as its row's bits (a signed value as its two's complement).
struct Observations {
    std::array<uint32_t, kObservedCount> values{};

    uint32_t& operator[](Observed item) { return values[static_cast<size_t>(item)]; }
    uint32_t operator[](Observed item) const { return values[static_cast<size_t>(item)]; }
    bool operator==(const Observations&) const = default;
};

// Whether the two values are alike as their row compares them (in its mask).
bool SameObserved(Observed item, uint32_t a, uint32_t b);
// A value as its row prints it: "0x0000027F", "-2", "3", "24.0276 ms".
std::string ObservedText(Observed item, uint32_t value);

// The list of what a comparison holds to the other module, from this table and the process
// snapshot's, as docs/checking.md gives it: a Markdown table, a row a line.
std::string ComparedListText();
// The same rows by name, as the README lists them: "after every call: x87 control word, MXCSR,
// ...; of the process: threads, ...".
std::string ComparedNamesText();

}  // namespace hst::compare
