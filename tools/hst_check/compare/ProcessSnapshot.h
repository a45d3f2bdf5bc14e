// What a module can leave changed in the process that loaded it, taken whole at one moment: its
// threads, its loaded modules, the environment, the current directory and the process-wide modes
// and settings an engine inherits from its plug-ins. Two snapshots of one process (before the
// module loads, after a session, after it unloads) give the items that changed, each with a text.
//
// Every item is one row of kSnapshotRows: its name as printed, how it is read, how two values of it
// compare. That table is the list of what is compared; the Windows capture
// (process_snapshot_win32.cpp) reads the items in its order, Diff compares them by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hst::compare {

enum class SnapshotItem : uint8_t {
    kThreads,
    kModules,
    kEnvironment,
    kCurrentDirectory,
    kErrorMode,
    kTlsSlots,
    kHandles,
    kConsoleInputMode,
    kConsoleOutputMode,
    kConsoleInputCodePage,
    kConsoleOutputCodePage,
    kExceptionFilter,
    kTimerResolution,
    kPriorityClass,
    kAffinity,
    kDep,
    kDllDirectory,
    kThreadErrorMode,
    kThreadLocale,
    kCount
};
inline constexpr size_t kSnapshotItems = static_cast<size_t>(SnapshotItem::kCount);

// How a value is kept and compared:
//   kNumber: 'number', equal or not; printed by its format;
//   kText:   'text', byte for byte;
//   kSet:    'members' as a multiset (sorted); a change prints what came and what went.
enum class SnapshotKind : uint8_t { kNumber, kText, kSet };
enum class SnapshotFormat : uint8_t {
    kDecimal,
    kHex,
    kAddress,   // compared as the number; printed as the 'text' the capture gave (module+offset)
    kPriority,  // a priority class: its name
    kPlain,     // text or members as they are
};

struct SnapshotRow {
    SnapshotItem item;
    const char* name;   // as a change names it
    const char* taken;  // how the Windows capture reads it
    SnapshotKind kind;
    SnapshotFormat format;
    const char* absent;  // what a value that could not be read is called
    uint8_t compared;    // kOverSession, kOverLoad, kOverRun: over what a change is a difference
};
// Over a session (from the state the last one left to the state after this one); over the
// module's load and over its unload (from before to after each).
inline constexpr uint8_t kOverSession = 1;
inline constexpr uint8_t kOverLoad = 2;
// Over a session child's sessions, from before the first to after the last: the median over the
// children, a finding when the other module's is larger by more than a few.
inline constexpr uint8_t kOverRun = 4;

// In SnapshotItem order (a test holds the two to each other).
inline constexpr std::array<SnapshotRow, kSnapshotItems> kSnapshotRows = {{
    {SnapshotItem::kThreads, "threads",
     "the ids the image's TLS callback saw start and not end (DLL_THREAD_ATTACH, DETACH), except the tool's own",
     SnapshotKind::kSet, SnapshotFormat::kPlain, "not readable", kOverSession | kOverLoad},
    // Not over the load and unload: they change it whatever the module (a module that stays loaded
    // after FreeLibrary is told apart by a check of its own).
    {SnapshotItem::kModules, "loaded modules",
     "the PEB's loader list under the loader lock: each module's file name, lower case", SnapshotKind::kSet,
     SnapshotFormat::kPlain, "not readable", kOverSession},
    {SnapshotItem::kEnvironment, "environment", "GetEnvironmentStringsW: each NAME=VALUE, as UTF-8",
     SnapshotKind::kSet, SnapshotFormat::kPlain, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kCurrentDirectory, "current directory", "GetCurrentDirectoryW, as UTF-8", SnapshotKind::kText,
     SnapshotFormat::kPlain, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kErrorMode, "error mode", "GetErrorMode", SnapshotKind::kNumber, SnapshotFormat::kHex,
     "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kTlsSlots, "TLS slots in use",
     "the set bits of the PEB's TLS bitmap and TLS expansion bitmap, under the PEB lock (TlsAlloc's own record)",
     SnapshotKind::kNumber, SnapshotFormat::kDecimal, "not readable", kOverSession | kOverLoad},
    // Not over a session: the threads' runtime and Wine close some of their handles later than the
    // call that made them, so that the count moves in a session now and then whatever the module
    // (and it is the costliest item to read: a Wine server request for every possible value).
    {SnapshotItem::kHandles, "open handles",
     "GetHandleInformation on each value from 4 up, to 64 values past the last handle, less the tool's own",
     SnapshotKind::kNumber,
     SnapshotFormat::kDecimal, "not readable", kOverRun},
    {SnapshotItem::kConsoleInputMode, "console input mode", "GetConsoleMode(standard input), when it is a console",
     SnapshotKind::kNumber, SnapshotFormat::kHex, "no console", kOverSession | kOverLoad},
    {SnapshotItem::kConsoleOutputMode, "console output mode",
     "GetConsoleMode(standard output), when it is a console", SnapshotKind::kNumber, SnapshotFormat::kHex,
     "no console", kOverSession | kOverLoad},
    {SnapshotItem::kConsoleInputCodePage, "console input code page", "GetConsoleCP, when the process has a console",
     SnapshotKind::kNumber, SnapshotFormat::kDecimal, "no console", kOverSession | kOverLoad},
    {SnapshotItem::kConsoleOutputCodePage, "console output code page",
     "GetConsoleOutputCP, when the process has a console", SnapshotKind::kNumber, SnapshotFormat::kDecimal,
     "no console", kOverSession | kOverLoad},
    {SnapshotItem::kExceptionFilter, "unhandled-exception filter",
     "SetUnhandledExceptionFilter(nullptr) gives the filter, which is put back at once", SnapshotKind::kNumber,
     SnapshotFormat::kAddress, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kTimerResolution, "timer resolution",
     "NtQueryTimerResolution's current value, in 100 ns units", SnapshotKind::kNumber, SnapshotFormat::kDecimal,
     "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kPriorityClass, "priority class", "GetPriorityClass", SnapshotKind::kNumber,
     SnapshotFormat::kPriority, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kAffinity, "process affinity", "GetProcessAffinityMask: the process's mask",
     SnapshotKind::kNumber, SnapshotFormat::kHex, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kDep, "DEP policy", "GetProcessDEPPolicy: the flags, and 0x80000000 when permanent",
     SnapshotKind::kNumber, SnapshotFormat::kHex, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kDllDirectory, "DLL directory",
     "GetDllDirectoryW (SetDllDirectory's folder, searched for every later load), as UTF-8", SnapshotKind::kText,
     SnapshotFormat::kPlain, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kThreadErrorMode, "calling thread's error mode", "GetThreadErrorMode on the thread that snapshots",
     SnapshotKind::kNumber, SnapshotFormat::kHex, "not readable", kOverSession | kOverLoad},
    {SnapshotItem::kThreadLocale, "calling thread's locale", "GetThreadLocale on the thread that snapshots",
     SnapshotKind::kNumber, SnapshotFormat::kHex, "not readable", kOverSession | kOverLoad},
}};

const SnapshotRow& RowOf(SnapshotItem item);

struct SnapshotValue {
    bool taken = false;  // false: the item could not be read (no console, a call that failed)
    uint64_t number = 0;
    std::string text;                  // kText's value; kAddress's description
    std::vector<std::string> members;  // kSet's, sorted

    friend bool operator==(const SnapshotValue&, const SnapshotValue&) = default;
};

// One snapshot: a value for every item, each compared only when taken on both sides or not.
struct ProcessSnapshot {
    std::array<SnapshotValue, kSnapshotItems> values{};

    SnapshotValue& operator[](SnapshotItem item) { return values[static_cast<size_t>(item)]; }
    const SnapshotValue& operator[](SnapshotItem item) const { return values[static_cast<size_t>(item)]; }

    // Setters that keep a value in its row's form (members sorted).
    void SetNumber(SnapshotItem item, uint64_t number, std::string text = {});
    void SetText(SnapshotItem item, std::string text);
    void SetMembers(SnapshotItem item, std::vector<std::string> members);
};

// An item that differs between two snapshots, and how: "environment: added HST_X=1".
struct SnapshotChange {
    SnapshotItem item;
    std::string text;
};

// The items whose values differ, in row order; empty when the two are alike. An item read in one
// snapshot and not in the other is a change (a console made or freed, a call that began failing).
std::vector<SnapshotChange> Diff(const ProcessSnapshot& before, const ProcessSnapshot& after);

// A value as a change prints it: "0x00008003", "4 (normal)", "C:\\work", "[a, b]", "no console".
std::string ValueText(SnapshotItem item, const SnapshotValue& value);

// The item whose row has this name, or kCount.
SnapshotItem ItemNamed(std::string_view name);

// Which items a capture reads: a bit for each, by SnapshotItem. An item left out stays not taken.
using SnapshotItems = uint32_t;
constexpr SnapshotItems ItemBit(SnapshotItem item) { return SnapshotItems{1} << static_cast<unsigned>(item); }
inline constexpr SnapshotItems kEveryItem = (SnapshotItems{1} << kSnapshotItems) - 1;
// The items whose rows compare them over 'when' (kOverSession or kOverLoad).
constexpr SnapshotItems ItemsCompared(uint8_t when) {
    SnapshotItems items = 0;
    for (const SnapshotRow& row : kSnapshotRows) {
        items |= (row.compared & when) != 0 ? ItemBit(row.item) : 0;
    }
    return items;
}

// What the tool itself holds in the process, which no module did: the ids of the threads it
// started (left out of the threads) and the handles it opened after the snapshot it compares with
// (taken off the handle count).
struct ToolOwned {
    std::vector<uint32_t> threads;
    uint32_t handles = 0;
};

// Windows only (process_snapshot_win32.cpp): this process's state now. It opens no handle and
// leaves nothing changed (the unhandled-exception filter is read by setting it and putting it
// back: a crash on another thread in between would find no filter). One thread at a time.
ProcessSnapshot TakeSnapshot(const ToolOwned& tool = {}, SnapshotItems items = kEveryItem);

// Windows only: this process's thread ids as the system lists them, sorted (one server request
// that costs far more than a snapshot: for a check of the threads item, or for the moments
// before the module loads and after it unloads).
std::vector<uint32_t> SystemThreadIds();

}  // namespace hst::compare
