// The session child: hst_check.exe --session-child MODULE ENGINE_FOLDER EVENTS SHARED WAKE,
// started by the runner for one module and kept for many sessions. It loads the module bound to
// the engine folder's core library, points the module's clock imports at the scripted clock below,
// then takes plans of sessions from standard input, one message after another, and runs every
// step. A step's record and where the child is go into the memory SHARED with the runner
// (ChildProgress.h) with plain stores: no system call a step beyond what an observation needs, and
// a hang, an exit or a kill leaves every record made before it readable; the runner is woken
// through WAKE once a session is over. A crash is reported by the unhandled-exception filter,
// which writes the step's last record with the exception code. The module's standard
// output is a file the runner gave as the child's own, its growth counted by the call it came in
// (a file's size is read without a server round trip under Wine, a pipe's is not); the pipe EVENTS
// carries the child's events (ChildEvents.h): the load done, the output, a plan done, the unload
// begun and done. Once its input ends it unloads the module as an engine does (FreeLibrary), then
// ends.
//
// The module is an MSVC-built DLL: its exported functions are called through pointers of their
// calling conventions (__cdecl entry functions, __thiscall members and virtual slots).
#include "ChildRunner.h"

#include "WindowsHeaders.h"
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

#include "BoundLoad.h"
#include "CallGate.h"
#include "ChildEvents.h"
#include "ChildProcess.h"
#include "ChildProgress.h"
#include "ClockImports.h"
#include "HostProgram.h"
#include "ImportPatch.h"
#include "ProcessSnapshot.h"
#include "WideText.h"
#include "Wire.h"

// GCC, pedantic, says that __thiscall is meant for member functions; on a pointer to a function it
// still passes the first argument in ECX, as the module's members expect.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#include "RawChannel.h"

namespace hst::compare {
namespace {

constexpr UINT kNoFaultDialogs = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
constexpr UINT kCrashExit = 3;
constexpr size_t kGuardBytes = 16;
constexpr unsigned char kGuard = 0xA5;
// The x87 control word an MSVC-built engine runs under: the MSVC runtime's default, 53-bit
// precision, round to nearest, every exception masked. Not this program's own: the mingw-w64
// runtime starts it at 64-bit precision (0x037F), where a module on the x87 unit rounds otherwise.
constexpr unsigned short kEngineControlWord = 0x027F;
constexpr unsigned short kPrecisionBits = 0x0300;  // the x87 control word's precision control
constexpr size_t kRecordRoom = 1 << 16;            // a crash's record is written without allocating

static_assert(static_cast<int>(Slot::kGetTick) == ::kGetTick && static_cast<int>(Slot::kGetFreqency) == ::kGetFreqency,
              "the slots of RawChannel.h");

using Constructor = void*(__thiscall*)(void* self);
using CopyFunction = void*(__thiscall*)(void* self, const void* source);

// What the call gate saw of a step's calls into the module (every one goes through it): the
// breaches and raised flags of them all, the values of the first that broke a rule, and the x87
// control word and MXCSR a call left (the gate gives the caller its own back).
class GateTally {
public:
    void Add(const gate::GateReport& report) {
        const uint32_t breaches = merged_.breaches | report.breaches;
        const auto x87 = static_cast<uint8_t>(merged_.x87Raised | report.x87Raised);
        const auto mxcsr = static_cast<uint8_t>(merged_.mxcsrRaised | report.mxcsrRaised);
        if (!broken_ && report.breaches != 0) {
            merged_ = report;
            broken_ = true;
        }
        merged_.breaches = breaches;
        merged_.x87Raised = x87;
        merged_.mxcsrRaised = mxcsr;
        if ((report.breaches & gate::kX87ControlChanged) != 0) {
            controlWord_ = report.x87ControlAfter;
        }
        if ((report.breaches & gate::kMxcsrControlChanged) != 0) {
            mxcsr_ = report.mxcsrAfter;
        }
    }
    const gate::GateReport& Report() const { return merged_; }
    std::optional<uint16_t> ControlWordLeft() const { return controlWord_; }
    std::optional<uint32_t> MxcsrLeft() const { return mxcsr_; }

private:
    gate::GateReport merged_{};
    bool broken_ = false;
    std::optional<uint16_t> controlWord_;
    std::optional<uint32_t> mxcsr_;
};

constexpr int kTableSlots = ::kGetFreqency + 1;
using NewFunction = void*(__cdecl*)(unsigned size);
using FreeFunction = void(__cdecl*)(void* block);
class RecordChannel;
class EventChannel;
class OutputCapture;

// The module's imports that end the process, which their stand-ins call.
using ExitFunction = void(WINAPI*)(UINT status);
using TerminateFunction = BOOL(WINAPI*)(HANDLE process, UINT status);
using CExitFunction = void(__cdecl*)(int status);
using AbortFunction = void(__cdecl*)();
struct ExitImports {
    ExitFunction exitProcess = nullptr;
    TerminateFunction terminateProcess = nullptr;
    CExitFunction exit = nullptr;
    CExitFunction quickExit = nullptr;
    AbortFunction abort = nullptr;
};

// A C runtime the module imports from. One keeps what the module writes to a file (standard
// output is one here) in its buffer until the buffer fills or the process ends; flushed after each
// call, the output is seen with the call that wrote it, as an engine's log would show it.
struct Runtime {
    HMODULE library;
    std::string name;
    int(__cdecl* flush)(void*);
};

// The child's state, in one place. It is reached from code that takes no context of ours: the
// module calls the scripted clock, the counted allocator and the exit stand-ins through its
// import table, calls the derived class's table as its own, and Windows calls the exception
// filter; so it lives at namespace scope, set up once by SessionChildMain.
struct ChildState {
    // The runner's: where the child is, the records' ring, the events' pipe, the event that wakes
    // the runner once something is written, and the run's thread slots.
    ChildProgress* progress = nullptr;
    RecordChannel* channel = nullptr;
    EventChannel* events = nullptr;
    HANDLE wake = nullptr;
    std::array<HANDLE, kThreadSlots> threadSlots{};
    // The module's standard output and standard error, and the runtimes that may buffer them.
    OutputCapture* output = nullptr;
    OutputCapture* errors = nullptr;
    std::vector<Runtime> runtimes;

    // The step in progress, for the exception filter; set once the module's unload has begun.
    StepRecord running;
    bool unloading = false;
    // What the gate saw of the main thread's calls in the step (a kThreads step's threads keep
    // tallies of their own).
    GateTally tally;

    // The scripted clock: what the module's three clock imports answer, and their calls.
    ClockState clock;
    std::array<uint16_t, kClockImportNames.size()> clockCalls{};
    // The module's allocator imports, which the counted ones call: the blocks the module holds,
    // their bytes, the largest in the step.
    NewFunction moduleNew = nullptr;
    FreeFunction moduleFree = nullptr;
    std::unordered_map<void*, uint32_t>* blocks = nullptr;
    int32_t heldBytes = 0;
    uint32_t largest = 0;
    // The table of the class derived from the timer: the module's own table, ours, and the calls
    // the module made through ours in the step.
    void** moduleTable = nullptr;
    std::array<void*, kTableSlots> derivedTable{};
    std::array<uint16_t, kOwnSlotCount> slotCalls{};

    // The module's imports that end the process.
    ExitImports exits;

    // The process's state as the last session left it (before the first, as the warm-up left it).
    ProcessSnapshot process;
};
ChildState g_child;

// The module's code, called as an engine calls it, through the gate.
namespace gated {

gate::GateResult Call(const gate::GateCall& call, GateTally& tally) {
    const gate::GateResult result = gate::CallGate(call);
    tally.Add(result.report);
    return result;
}
const void* SlotOf(void* self, int slot) { return (*static_cast<void* const* const*>(self))[slot]; }

double Double(const void* code, void* self, GateTally& tally = g_child.tally) {
    return Call(gate::GateCall::Thiscall(code, self).ReturningDouble(), tally).st0;
}
void Void(const void* code, void* self) { Call(gate::GateCall::Thiscall(code, self), g_child.tally); }
void Flag(const void* code, void* self, bool flag) {
    Call(gate::GateCall::Thiscall(code, self).Flag(flag), g_child.tally);
}
void WithDouble(const void* code, void* self, double value) {
    Call(gate::GateCall::Thiscall(code, self).Double(value), g_child.tally);
}
bool Test(const void* code, void* self, double value) {
    return Call(gate::GateCall::Thiscall(code, self).Double(value), g_child.tally).Bool();
}
// Slot 0, the scalar deleting destructor: flag 1 frees the memory too.
void Destroy(void* self, unsigned flag, GateTally& tally = g_child.tally) {
    Call(gate::GateCall::Thiscall(SlotOf(self, 0), self).Word(flag), tally);
}
void* Entry(EntryFunction entry, GateTally& tally = g_child.tally) {
    return Call(gate::GateCall::Cdecl(reinterpret_cast<const void*>(entry)), tally).Pointer();
}
void* Construct(Constructor constructor, void* storage) {
    return Call(gate::GateCall::Thiscall(reinterpret_cast<const void*>(constructor), storage), g_child.tally).Pointer();
}
void* Copy(CopyFunction copy, void* self, const void* source) {
    const auto word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source));
    return Call(gate::GateCall::Thiscall(reinterpret_cast<const void*>(copy), self).Word(word), g_child.tally).Pointer();
}

}  // namespace gated

// The table of a class derived from the timer in the engine: slots 0..19 the module's, each own
// slot an override that counts its call and calls the module's, as a subclass that adds to every
// operation does. What the module calls through the table internally is counted so.

template <int S>
uint16_t& CallsOf() {
    return g_child.slotCalls[S - ::kGetTick];
}
template <int S>
double __thiscall CountedDouble(void* self) {
    ++CallsOf<S>();
    return gated::Double(g_child.moduleTable[S], self);
}
void __thiscall CountedReset(void* self) {
    ++CallsOf<::kResetTimer>();
    gated::Void(g_child.moduleTable[::kResetTimer], self);
}
void __thiscall CountedSetFast(void* self, bool fast) {
    ++CallsOf<::kSetUseFastTimer>();
    gated::Flag(g_child.moduleTable[::kSetUseFastTimer], self, fast);
}
void __thiscall CountedSync(void* self, double time) {
    ++CallsOf<::kSyncTime>();
    gated::WithDouble(g_child.moduleTable[::kSyncTime], self, time);
}
bool __thiscall CountedPassed(void* self, double interval) {
    ++CallsOf<::kGetIfTimeHasPassed>();
    return gated::Test(g_child.moduleTable[::kGetIfTimeHasPassed], self, interval);
}
#pragma GCC diagnostic pop

template <typename Function>
void* Code(Function function) {
    return reinterpret_cast<void*>(function);
}

// Null when the module exports no table.
void MakeDerivedTable(void** moduleTable) {
    g_child.moduleTable = moduleTable;
    if (moduleTable == nullptr) {
        return;
    }
    std::copy_n(moduleTable, kTableSlots, g_child.derivedTable.begin());
    g_child.derivedTable[::kGetTick] = Code(&CountedDouble<::kGetTick>);
    g_child.derivedTable[::kGetGoodTick] = Code(&CountedDouble<::kGetGoodTick>);
    g_child.derivedTable[::kGetTime] = Code(&CountedDouble<::kGetTime>);
    g_child.derivedTable[::kSyncTime] = Code(&CountedSync);
    g_child.derivedTable[::kSetUseFastTimer] = Code(&CountedSetFast);
    g_child.derivedTable[::kGetIfTimeHasPassed] = Code(&CountedPassed);
    g_child.derivedTable[::kResetTimer] = Code(&CountedReset);
    g_child.derivedTable[::kGetUndevidedTime] = Code(&CountedDouble<::kGetUndevidedTime>);
    g_child.derivedTable[::kGetFreqency] = Code(&CountedDouble<::kGetFreqency>);
}

// The module's allocator imports, counted: the blocks it holds, their bytes, the largest. Each new
// block is filled with kPoison, so that a byte the module does not set shows in the records.

void* __cdecl CountedNew(unsigned size) {
    void* const block = g_child.moduleNew(size);
    if (block != nullptr) {
        std::memset(block, kPoison, size);
        (*g_child.blocks)[block] = size;
        g_child.heldBytes += static_cast<int32_t>(size);
        g_child.largest = std::max<uint32_t>(g_child.largest, size);
    }
    return block;
}

void __cdecl CountedFree(void* block) {
    if (const auto found = g_child.blocks->find(block); found != g_child.blocks->end()) {
        g_child.heldBytes -= static_cast<int32_t>(found->second);
        g_child.blocks->erase(found);
    }
    g_child.moduleFree(block);
}

constexpr const char* kNewName = "??2@YAPAXI@Z";
constexpr const char* kFreeName = "??3@YAXPAX@Z";

// Every function a loaded module imports by name, with the DLL it names, walked once a module: the
// import table's walk (ImportPatch.h, shared with images that have no C++ runtime) calls back with
// a context, which this is the one adapter of.
std::vector<Import> LoadedImports(HMODULE module) {
    std::vector<Import> imports;
    ForEachLoadedImport(
        module,
        [](void* context, const char* dll, const char* name) {
            static_cast<std::vector<Import>*>(context)->push_back(Import{dll, name});
            return true;
        },
        &imports);
    return imports;
}

// The DLL the module imports 'function' from, or empty.
std::string ImportingDll(std::span<const Import> imports, std::string_view function) {
    const auto found = std::ranges::find(imports, function, &Import::name);
    return found != imports.end() ? found->dll : std::string();
}

void CountAllocationsOf(HMODULE module, std::span<const Import> imports) {
    static std::unordered_map<void*, uint32_t> blocks;
    g_child.blocks = &blocks;
    const std::string newDll = ImportingDll(imports, kNewName);
    const std::string freeDll = ImportingDll(imports, kFreeName);
    if (newDll.empty() || freeDll.empty()) {
        return;  // a module without the pair allocates otherwise: nothing to count
    }
    void* previousNew = nullptr;
    void* previousFree = nullptr;
    ReplaceImport(module, newDll.c_str(), kNewName, Code(&CountedNew), &previousNew);
    ReplaceImport(module, freeDll.c_str(), kFreeName, Code(&CountedFree), &previousFree);
    g_child.moduleNew = reinterpret_cast<NewFunction>(previousNew);
    g_child.moduleFree = reinterpret_cast<FreeFunction>(previousFree);
}

// A step's own clock: each reading thread's in a kThreads step, long use's in a kLong step. Its
// calls are not counted: threads would count them at once, and long use past a record's 16 bits.
thread_local const ClockState* t_threadClock = nullptr;

BOOL WINAPI ScriptedCounter(LARGE_INTEGER* count) {
    if (t_threadClock != nullptr) {
        count->QuadPart = t_threadClock->counter;
        return TRUE;
    }
    ++g_child.clockCalls[0];
    if (g_child.clock.fails) {
        return FALSE;
    }
    count->QuadPart = g_child.clock.counter;
    return TRUE;
}

BOOL WINAPI ScriptedFrequency(LARGE_INTEGER* frequency) {
    if (t_threadClock != nullptr) {
        frequency->QuadPart = t_threadClock->frequency;
        return TRUE;
    }
    ++g_child.clockCalls[1];
    frequency->QuadPart = g_child.clock.frequency;
    return TRUE;
}

DWORD WINAPI ScriptedTickCount() {
    if (t_threadClock != nullptr) {
        return t_threadClock->tickCount;
    }
    ++g_child.clockCalls[2];
    return g_child.clock.tickCount;
}


// One of the run's thread slots (kThreadSlots), held while this child's threads live.
class ThreadSlot {
public:
    ThreadSlot() {
        const DWORD got = WaitForMultipleObjects(kThreadSlots, g_child.threadSlots.data(), FALSE, INFINITE);
        // A slot left by a child that ended holding it is this one's now.
        const DWORD index = got >= WAIT_ABANDONED_0 && got < WAIT_ABANDONED_0 + kThreadSlots ? got - WAIT_ABANDONED_0
                                                                                            : got - WAIT_OBJECT_0;
        held_ = index < kThreadSlots ? g_child.threadSlots[index] : nullptr;
    }
    ~ThreadSlot() {
        if (held_ != nullptr) {
            ReleaseMutex(held_);
        }
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

private:
    HANDLE held_ = nullptr;
};

// All of 'bytes' to the runner, or the process ends: a record cut short would be misread.
void WriteWhole(HANDLE output, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
            ExitProcess(kCrashExit);
        }
        bytes = bytes.subspan(written);
    }
    SetEvent(g_child.wake);
}

// Where records go: into the ring the runner reads, whole, as each step is done, with plain
// stores; the runner is woken once a session is over. A record is encoded in a buffer that keeps
// room for a crash's record, which is made without allocating.
class RecordChannel {
public:
    explicit RecordChannel(RecordRing& ring) : ring_(ring) { bytes_.reserve(kRecordRoom); }

    void Send(const StepRecord& record) {
        bytes_.clear();
        AppendRecord(record, bytes_);
        Put(bytes_);
    }
    // The runner looks now rather than at its next poll.
    void Flush() { SetEvent(g_child.wake); }

private:
    void Put(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const uint32_t written = ring_.written.load(std::memory_order_relaxed);
            const uint32_t room = kRingBytes - (written - ring_.taken.load(std::memory_order_acquire));
            if (room == 0) {
                // Full: the runner has fallen behind.
                SetEvent(g_child.wake);
                Sleep(1);
                continue;
            }
            const uint32_t at = written % kRingBytes;
            const size_t count = std::min<size_t>({bytes.size(), room, kRingBytes - at});
            std::memcpy(ring_.bytes + at, bytes.data(), count);
            ring_.written.store(written + static_cast<uint32_t>(count), std::memory_order_release);
            bytes = bytes.subspan(count);
        }
    }

    RecordRing& ring_;
    std::vector<uint8_t> bytes_;
};


// The child's events to the runner, on a pipe of their own, each whole or the process ends. Output
// events wait for the end of their session (or the module's exit), one write for them all; the
// others go at once.
class EventChannel {
public:
    explicit EventChannel(HANDLE output) : output_(output) {}
    void Send(ChildEvent::Kind kind, uint32_t session = 0, uint32_t step = 0, uint32_t bytes = 0) {
        const std::array<uint8_t, kChildEventBytes> frame = EncodeChildEvent({kind, session, step, bytes, {}});
        pending_.insert(pending_.end(), frame.begin(), frame.end());
        if (kind != ChildEvent::Kind::kOutput) {
            Flush();
        }
    }
    // A state change and its text, in whole frames after its own.
    void SendChange(uint32_t when, uint32_t item, std::string_view text) {
        const size_t trailing = TrailingBytes(ChildEvent::Kind::kStateChanged, static_cast<uint32_t>(text.size()));
        text = text.substr(0, trailing);
        const std::array<uint8_t, kChildEventBytes> frame =
            EncodeChildEvent({ChildEvent::Kind::kStateChanged, when, static_cast<uint32_t>(text.size()), item, {}});
        pending_.insert(pending_.end(), frame.begin(), frame.end());
        pending_.insert(pending_.end(), text.begin(), text.end());
        pending_.resize(pending_.size() + trailing - text.size(), 0);
        Flush();
    }
    void Flush() {
        if (!pending_.empty()) {
            WriteWhole(output_, pending_);
            pending_.clear();
        }
    }

private:
    HANDLE output_;
    std::vector<uint8_t> pending_;
};

// The module's standard output: the file the runner gave as the child's, which the module's
// runtime took as its own too. What a step wrote is the file's growth over the step.
class OutputCapture {
public:
    explicit OutputCapture(HANDLE file) : file_(file) { Take(); }
    // The bytes written since the last call.
    uint32_t Take() {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_, &size)) {
            return 0;
        }
        const int64_t grown = size.QuadPart - size_;
        size_ = size.QuadPart;
        return static_cast<uint32_t>(std::clamp<int64_t>(grown, 0, UINT32_MAX));
    }

private:
    HANDLE file_;
    int64_t size_ = 0;
};



// 'unloaded': the module is unloaded, and a runtime it alone used may be gone with it.
void FlushRuntimes(bool unloaded = false) {
    for (const Runtime& runtime : g_child.runtimes) {
        if (!unloaded || GetModuleHandleA(runtime.name.c_str()) == runtime.library) {
            runtime.flush(nullptr);
        }
    }
}

void SendOutput(uint32_t session, uint32_t step) {
    FlushRuntimes(session == kAtUnload);
    if (const uint32_t bytes = g_child.output->Take(); bytes > 0) {
        g_child.events->Send(ChildEvent::Kind::kOutput, session, step, bytes);
    }
    if (const uint32_t bytes = g_child.errors->Take(); bytes > 0) {
        g_child.events->Send(ChildEvent::Kind::kErrorOutput, session, step, bytes);
    }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const std::optional<DWORD> code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                                          ? std::optional<DWORD>(pointers->ExceptionRecord->ExceptionCode)
                                          : std::nullopt;
    if (g_child.unloading) {
        // No session to name: the runner reads the exception from the exit status.
        ExitProcess(code.value_or(kCrashExit));
    }
    g_child.running.status = StepStatus::kCrashed;
    g_child.running.code = code.value_or(0);
    g_child.running.timers.clear();
    g_child.running.typeRecord.clear();
    g_child.events->Flush();
    g_child.channel->Send(g_child.running);
    g_child.channel->Flush();
    ExitProcess(kCrashExit);
    return EXCEPTION_EXECUTE_HANDLER;
}

void SetControlWord(unsigned short word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

unsigned short ControlWord() {
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

uint32_t Mxcsr() {
    uint32_t value = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void SetMxcsr(uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }

template <typename Function>
Function ExportOf(HMODULE module, const char* name) {
    // Through void (*)(), which converts to any function pointer without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void FindRuntimesOf(std::span<const Import> imports) {
    for (const Import& import : imports) {
        const HMODULE library = GetModuleHandleA(import.dll.c_str());
        const auto flush = library != nullptr ? ExportOf<int(__cdecl*)(void*)>(library, "fflush") : nullptr;
        if (flush != nullptr && std::ranges::find(g_child.runtimes, flush, &Runtime::flush) == g_child.runtimes.end()) {
            g_child.runtimes.push_back(Runtime{library, import.dll, flush});
        }
    }
}

struct Exports {
    HMODULE module;
    void** table;  // the module's virtual table, ??_7Zem_HighSpeedTimer@@6B@
    EntryFunction getType;
    EntryFunction initDll;
    Constructor construct;
    CopyFunction copy;
    CopyFunction assign;

    static Exports Of(HMODULE module) {
        return Exports{module, reinterpret_cast<void**>(GetProcAddress(module, "??_7Zem_HighSpeedTimer@@6B@")),
                       ExportOf<EntryFunction>(module, "GetType"), ExportOf<EntryFunction>(module, "InitDLL"),
                       ExportOf<Constructor>(module, "??0Zem_HighSpeedTimer@@QAE@XZ"),
                       ExportOf<CopyFunction>(module, "??0Zem_HighSpeedTimer@@QAE@ABV0@@Z"),
                       ExportOf<CopyFunction>(module, "??4Zem_HighSpeedTimer@@QAEAAV0@ABV0@@Z")};
    }
};

// A timer of the session: made by InitDLL (the module's memory), or by an exported constructor
// on storage of ours, filled with kPoison, with guard bytes after the class's 88.
struct Timer {
    void* self = nullptr;
    std::unique_ptr<unsigned char[]> storage;

    bool Live() const { return self != nullptr; }
    bool GuardWhole() const {
        return storage == nullptr || std::all_of(&storage[kTimerSize], &storage[kTimerSize + kGuardBytes],
                                                 [](unsigned char byte) { return byte == kGuard; });
    }
    void* NewStorage() {
        storage = std::make_unique<unsigned char[]>(kTimerSize + kGuardBytes);
        std::memset(&storage[0], kPoison, kTimerSize);
        std::memset(&storage[kTimerSize], kGuard, kGuardBytes);
        self = storage.get();
        return self;
    }
    void Delete() {
        if (storage == nullptr) {
            gated::Destroy(self, 1);
        } else {
            // Destroyed through slot 0 without freeing: the storage is ours.
            gated::Destroy(self, 0);
            storage.reset();
        }
        self = nullptr;
    }
};

class SessionPlayer {
public:
    explicit SessionPlayer(const Exports& module) : module_(module) {}

    void Run(const Session& session, uint32_t index, unsigned short engineControl);

private:
    // The step, and what the engine finds after it: the process state (put back as it was), the
    // heap, the clock and virtual calls.
    bool Play(const Step& step, StepRecord& record, unsigned short control, unsigned short engineControl);
    bool RunStep(const Step& step, StepRecord& record);
    // A timer just made, as the engine takes it: its own state marked, in a derived session its class
    // the derived one.
    void TakeMade(Timer& timer) const;
    bool RunMaking(const Step& step, StepRecord& record);
    bool RunVirtual(const Step& step, StepRecord& record);
    bool RunGetType(StepRecord& record);
    bool RunAtScale(const Step& step, StepRecord& record, unsigned short control);
    bool RunThreads(const Step& step, StepRecord& record, unsigned short control);
    bool RunLong(const Step& step, StepRecord& record, unsigned short control);
    StepStatus StatusAfter(bool ran) const;
    void Capture(StepRecord& record) const;
    void DeleteTheLiving();
    // The blocks and bytes the module holds of the heap since the session began.
    int32_t BlocksHeld() const { return static_cast<int32_t>(g_child.blocks->size()) - blocksAtStart_; }
    int32_t BytesHeld() const { return g_child.heldBytes - bytesAtStart_; }

    const Exports& module_;
    std::array<Timer, kMaxTimers> timers_;
    std::vector<void*> crowd_;  // a kCrowd step's timers, by InitDLL
    bool derived_ = false;
    int32_t blocksAtStart_ = 0;
    int32_t bytesAtStart_ = 0;
    void* firstType_ = nullptr;
};

// The engine's own state differs from timer to timer, as an engine's channels' do: each timer's
// time stamp moved on by its number (the base class's SetTimeStamp, slot 10), so that a copy or an
// assignment that leaves the base part alone shows.
constexpr int kSetTimeStampSlot = 10;

void SessionPlayer::TakeMade(Timer& timer) const {
    if (timer.Live()) {
        const auto stamp = reinterpret_cast<VoidOperation>(RawChannel{timer.self}.vtable()[kSetTimeStampSlot]);
        const auto number = static_cast<size_t>(&timer - timers_.data());
        for (size_t i = 0; i <= number; ++i) {
            stamp(timer.self);
        }
    }
    if (derived_ && timer.Live() && g_child.moduleTable != nullptr) {
        *static_cast<void**>(timer.self) = g_child.derivedTable.data();
    }
}

// The thread's own settings that only the system knows: each read asks it (under Wine a server
// round trip, some hundred microseconds), so they are read after each session, not each step, and
// put back only when the session changed them.
struct ThreadSettings {
    int priority = 0;
    uint32_t affinity = 0;

    static const ThreadSettings& AtStart() {
        static const ThreadSettings start = [] {
            DWORD_PTR process = 0;
            DWORD_PTR system = 0;
            GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
            return ThreadSettings{GetThreadPriority(GetCurrentThread()), static_cast<uint32_t>(process)};
        }();
        return start;
    }
    // As they are now, then as they were at the start.
    static ThreadSettings ReadAndPutBack() {
        const ThreadSettings& start = AtStart();
        const HANDLE thread = GetCurrentThread();
        // Setting the mask gives the one it replaces.
        ThreadSettings now{GetThreadPriority(thread), static_cast<uint32_t>(SetThreadAffinityMask(thread, start.affinity))};
        if (now.priority != start.priority) {
            SetThreadPriority(thread, start.priority);
        }
        return now;
    }
};

// What the child saw around a call.
struct CallSeen {
    uint16_t controlWord = 0;
    uint32_t mxcsr = 0;
    DWORD lastError = 0;
    int32_t blocks = 0;
    int32_t bytes = 0;
    uint32_t largest = 0;
    ThreadSettings settings;
    uint32_t duration = 0;
    std::array<uint16_t, kClockImportNames.size()> clockCalls{};
    std::array<uint16_t, kOwnSlotCount> slotCalls{};
};

// A value for every row of kObservedRows, taken as the row says.
Observations Observe(const CallSeen& seen) {
    Observations observed;
    for (const ObservedRow& row : kObservedRows) {
        observed[row.item] = [&]() -> uint32_t {
            switch (row.item) {
            case Observed::kControlWord: return seen.controlWord;
            case Observed::kMxcsr: return seen.mxcsr;
            case Observed::kLastError: return seen.lastError;
            case Observed::kCounterCalls:
            case Observed::kFrequencyCalls:
            case Observed::kTickCountCalls:
                return seen.clockCalls[static_cast<size_t>(row.item) - static_cast<size_t>(Observed::kCounterCalls)];
            case Observed::kGetTickCalls:
            case Observed::kGetGoodTickCalls:
            case Observed::kGetTimeCalls:
            case Observed::kSyncTimeCalls:
            case Observed::kSetUseFastTimerCalls:
            case Observed::kGetIfTimeHasPassedCalls:
            case Observed::kResetTimerCalls:
            case Observed::kGetUndevidedTimeCalls:
            case Observed::kGetFreqencyCalls:
                return seen.slotCalls[static_cast<size_t>(row.item) - static_cast<size_t>(Observed::kGetTickCalls)];
            case Observed::kHeapBlocks: return static_cast<uint32_t>(seen.blocks);
            case Observed::kHeapBytes: return static_cast<uint32_t>(seen.bytes);
            case Observed::kLargestAllocation: return seen.largest;
            case Observed::kThreadAffinity: return seen.settings.affinity;
            case Observed::kThreadPriority: return static_cast<uint32_t>(seen.settings.priority);
            case Observed::kDuration: return seen.duration;
            case Observed::kCount: break;
            }
            return 0;
        }();
    }
    return observed;
}

// What each session's record says the session changed of the process's state (ChildState::process),
// what the module's load and its unload change, and what it leaves over the child's run, as the
// snapshot's rows say.
constexpr SnapshotItems kSessionItems = ItemsCompared(kOverSession);
constexpr SnapshotItems kLoadItems = ItemsCompared(kOverLoad);
constexpr SnapshotItems kRunItems = ItemsCompared(kOverRun);
static_assert(kRunItems == ItemBit(SnapshotItem::kHandles), "over a child's run: its handles, by SendHandlesLeft");

void SendStateChanges(uint32_t when, const ProcessSnapshot& before) {
    for (const SnapshotChange& change : Diff(before, TakeSnapshot({}, kLoadItems))) {
        g_child.events->SendChange(when, ItemBit(change.item), change.text);
    }
}

uint64_t OpenHandles() { return TakeSnapshot({}, kRunItems)[SnapshotItem::kHandles].number; }

// What the sessions left open of the process's handles, from before the first to after the last.
// A count above the first is read again while it falls, 20 ms apart, at most 5 times: a thread's
// handles may outlive it for a moment.
void SendHandlesLeft(uint64_t atStart) {
    uint64_t count = OpenHandles();
    for (int read = 1; read < 5 && count > atStart; ++read) {
        Sleep(20);
        const uint64_t now = OpenHandles();
        if (now >= count) {
            break;
        }
        count = now;
    }
    const auto left = static_cast<int32_t>(static_cast<int64_t>(count) - static_cast<int64_t>(atStart));
    g_child.events->Send(ChildEvent::Kind::kHandlesLeft, 0, 0, static_cast<uint32_t>(left));
}

void TakeProcessChanges(StepRecord& record) {
    ProcessSnapshot now = TakeSnapshot({}, kSessionItems);
    for (const SnapshotChange& change : Diff(g_child.process, now)) {
        record.processChanged |= 1u << static_cast<unsigned>(change.item);
        record.processChanges += (record.processChanges.empty() ? "" : "; ") + change.text;
    }
    g_child.process = std::move(now);
}

// The module's code is running for the child (ChildProgress::inModule).
class InModule {
public:
    // The beat moves on as the module's code is entered and left, so that the runner times the
    // module's code alone; first the beat, then the flag (the runner reads them the other way).
    InModule() {
        g_child.progress->beat.fetch_add(1, std::memory_order_relaxed);
        g_child.progress->inModule.store(1, std::memory_order_release);
    }
    ~InModule() {
        g_child.progress->inModule.store(0, std::memory_order_release);
        g_child.progress->beat.fetch_add(1, std::memory_order_release);
    }
    InModule(const InModule&) = delete;
    InModule& operator=(const InModule&) = delete;
};

void Beat(uint32_t session, uint32_t step) {
    g_child.progress->session.store(session, std::memory_order_relaxed);
    g_child.progress->step.store(step, std::memory_order_relaxed);
    g_child.progress->beat.fetch_add(1, std::memory_order_release);
}

bool SessionPlayer::Play(const Step& step, StepRecord& record, unsigned short control, unsigned short engineControl) {
    const uint32_t mxcsr = Mxcsr();
    g_child.clockCalls = {};
    g_child.slotCalls = {};
    g_child.largest = 0;
    g_child.tally = GateTally{};
    SetControlWord(control);
    SetLastError(kLastErrorMark);
    // Taken before the call's time starts: the wait for a slot is the child's, not the module's.
    std::optional<ThreadSlot> slot;
    if (step.kind == StepKind::kThreads) {
        slot.emplace();
    }
    // The child's own import of the counter: the real one, not the module's scripted clock.
    LARGE_INTEGER began{};
    QueryPerformanceCounter(&began);
    const bool ran = [&] {
        const InModule running;
        return IsAtScale(step) ? RunAtScale(step, record, control) : RunStep(step, record);
    }();
    LARGE_INTEGER ended{};
    QueryPerformanceCounter(&ended);
    const DWORD lastError = GetLastError();
    static const double unitsPerCount = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return 1e7 / static_cast<double>(frequency.QuadPart);
    }();
    const auto duration = static_cast<uint32_t>(
        std::min(static_cast<double>(ended.QuadPart - began.QuadPart) * unitsPerCount, 4294967295.0));
    record.gate = g_child.tally.Report();
    const CallSeen seen{.controlWord = g_child.tally.ControlWordLeft().value_or(ControlWord()),
                        .mxcsr = g_child.tally.MxcsrLeft().value_or(Mxcsr()),
                        .lastError = lastError,
                        .blocks = BlocksHeld(),
                        .bytes = BytesHeld(),
                        .largest = g_child.largest,
                        .settings = ThreadSettings::AtStart(),
                        .duration = duration,
                        .clockCalls = g_child.clockCalls,
                        .slotCalls = g_child.slotCalls};
    SetMxcsr(mxcsr);
    SetControlWord(engineControl);
    record.observed = Observe(seen);
    return ran;
}

bool SessionPlayer::RunStep(const Step& step, StepRecord& record) {
    Timer& timer = timers_[step.target];
    switch (step.kind) {
    case StepKind::kSetCounter:
    case StepKind::kCounterFails:
    case StepKind::kSetFrequency:
    case StepKind::kSetTickCount: g_child.clock.Apply(step); return true;
    case StepKind::kGetType: return RunGetType(record);
    case StepKind::kAssign: {
        const Timer& source = timers_[step.source];
        if (!timer.Live() || !source.Live() || module_.assign == nullptr) {
            return false;
        }
        record.SetResult(gated::Copy(module_.assign, timer.self, source.self) == timer.self);
        return true;
    }
    case StepKind::kDelete:
        if (!timer.Live()) {
            return false;
        }
        timer.Delete();
        return true;
    case StepKind::kVirtual: return RunVirtual(step, record);
    default: return RunMaking(step, record);
    }
}

bool SessionPlayer::RunMaking(const Step& step, StepRecord& record) {
    Timer& timer = timers_[step.target];
    const Timer& source = timers_[step.source];
    if (timer.Live()) {
        return false;
    }
    switch (step.kind) {
    case StepKind::kInitDll:
        if (module_.initDll == nullptr) {
            return false;
        }
        timer.self = gated::Entry(module_.initDll);
        record.SetResult(timer.self != nullptr);
        TakeMade(timer);
        return true;
    case StepKind::kConstruct:
        if (module_.construct == nullptr) {
            return false;
        }
        gated::Construct(module_.construct, timer.NewStorage());
        TakeMade(timer);
        return true;
    case StepKind::kCopyConstruct:
        if (module_.copy == nullptr || !source.Live()) {
            return false;
        }
        gated::Copy(module_.copy, timer.NewStorage(), source.self);
        TakeMade(timer);
        return true;
    default: return false;
    }
}

bool SessionPlayer::RunVirtual(const Step& step, StepRecord& record) {
    const Timer& timer = timers_[step.target];
    const int slot = static_cast<int>(step.slot);
    if (!timer.Live() || slot < ::kGetTick || slot > ::kGetFreqency) {
        return false;
    }
    const void* const code = gated::SlotOf(timer.self, slot);
    switch (step.slot) {
    case Slot::kSyncTime: gated::WithDouble(code, timer.self, step.argument); break;
    case Slot::kSetUseFastTimer: gated::Flag(code, timer.self, step.flag); break;
    case Slot::kResetTimer: gated::Void(code, timer.self); break;
    case Slot::kGetIfTimeHasPassed: record.SetResult(gated::Test(code, timer.self, step.argument)); break;
    default: record.SetResult(gated::Double(code, timer.self)); break;
    }
    return true;
}

bool SessionPlayer::RunAtScale(const Step& step, StepRecord& record, unsigned short control) {
    if (module_.initDll == nullptr) {
        return false;
    }
    switch (step.kind) {
    case StepKind::kCrowd:
        for (int64_t i = 0; i < step.value; ++i) {
            if (void* const timer = gated::Entry(module_.initDll); timer != nullptr) {
                crowd_.push_back(timer);
            }
        }
        record.SetResult(static_cast<double>(crowd_.size()));
        return true;
    case StepKind::kDisperse:
        for (void* const timer : crowd_) {
            gated::Destroy(timer, 1);
        }
        crowd_.clear();
        return true;
    case StepKind::kChurn: {
        int64_t made = 0;
        for (int64_t i = 0; i < step.value; ++i) {
            if (void* const timer = gated::Entry(module_.initDll); timer != nullptr) {
                ++made;
                gated::Destroy(timer, 1);
            }
        }
        record.SetResult(static_cast<double>(made));
        return true;
    }
    case StepKind::kLong: return RunLong(step, record, control);
    default: return RunThreads(step, record, control);
    }
}

// kThreadCount threads released together at a barrier, each reading a timer of its own on a clock
// of its own: with each timer's state its own, what each reads is its clock's step every time.
// The timers are made and deleted here, where the allocator is counted, each on its thread's
// clock (thread-local, so the main thread's calls of the scripted clock are the ones counted).
bool SessionPlayer::RunThreads(const Step& step, StepRecord& record, unsigned short control) {
    // A cache line each: a thread moves its clock on at every reading, and clocks that shared a
    // line would have the threads wait on one another's writes rather than run at once.
    struct alignas(64) OwnClock {
        ClockState clock;
    };
    std::array<OwnClock, kThreadCount> clocks{};
    std::array<void*, kThreadCount> timers{};
    bool made = true;
    for (size_t k = 0; k < timers.size(); ++k) {
        clocks[k].clock = ClockState{kThreadCounterStarts[k], kThreadFrequency, kThreadTickCount, false};
        t_threadClock = &clocks[k].clock;
        timers[k] = gated::Entry(module_.initDll);
        made = made && timers[k] != nullptr;
    }
    t_threadClock = nullptr;
    std::array<uint32_t, 2> digests{};
    std::array<GateTally, kThreadCount> tallies{};
    if (made) {
        const uint32_t mxcsr = Mxcsr();
        std::atomic<int> waiting{kThreadCount};
        std::array<std::array<uint32_t, 2>, kThreadCount> byThread{};
        const auto read = [&](size_t k) {
            SetControlWord(control);
            SetMxcsr(mxcsr);
            ClockState& clock = clocks[k].clock;
            t_threadClock = &clock;
            // The barrier: every thread made and waiting before any reads, so that all of them read
            // at once rather than one after another as they start.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            const std::array<const void*, 2> code = {gated::SlotOf(timers[k], ::kGetGoodTick),
                                                     gated::SlotOf(timers[k], ::kGetTick)};
            std::array<ReadingsDigest, 2> digest{};
            for (int64_t i = 0; i < step.value; ++i) {
                clock.counter += kThreadCounterSteps[k];
                const size_t tick = i % 2 != 0 ? 1 : 0;
                digest[tick].Add(gated::Double(code[tick], timers[k], tallies[k]));
            }
            t_threadClock = nullptr;
            byThread[k] = {digest[0].hash, digest[1].hash};
        };
        std::vector<std::thread> threads;
        threads.reserve(kThreadCount);
        for (size_t k = 0; k < kThreadCount; ++k) {
            threads.emplace_back(read, k);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::array<ReadingsDigest, 2> all{};
        for (const auto& thread : byThread) {
            all[0].Add(thread[0]);
            all[1].Add(thread[1]);
        }
        digests = {all[0].hash, all[1].hash};
    }
    for (void* const timer : timers) {
        if (timer != nullptr) {
            gated::Destroy(timer, 1);
        }
    }
    for (const GateTally& tally : tallies) {
        g_child.tally.Add(tally.Report());
    }
    SetResultDigests(record.result, digests);
    return true;
}

// The five fields of a timer, in a digest: its other bytes are the engine's or padding.
void AddFields(ReadingsDigest& digest, const void* timer) {
    const auto* bytes = static_cast<const uint8_t*>(timer);
    for (const FieldPlace& field : kFields) {
        if (field.type == FieldType::kFlag) {
            digest.Add(uint32_t{bytes[field.offset]});
        } else {
            double value = 0.0;
            std::memcpy(&value, bytes + field.offset, sizeof value);
            digest.Add(value);
        }
    }
}

// Long use, on the main thread and the drive's clock (not counted, as a thread's is not), in the
// session at the engine's own precision only: at 24-bit precision an x87 module's rounding,
// compounded over many calls, would be in the digest, where no rounding can be told from another
// difference; the twin skips it.
bool SessionPlayer::RunLong(const Step& step, StepRecord& record, unsigned short control) {
    if ((control & kPrecisionBits) != (kEngineControlWord & kPrecisionBits)) {
        return false;
    }
    LongDrive drive;
    ClockState clock = drive.Start();
    t_threadClock = &clock;
    std::array<void*, kLongTimers> timers{};
    bool made = true;
    for (void*& timer : timers) {
        timer = gated::Entry(module_.initDll);
        made = made && timer != nullptr;
    }
    std::array<uint32_t, 2> digests{};
    if (made) {
        ReadingsDigest results;
        for (int64_t i = 0; i < step.value * kLongTimers; ++i) {
            const LongCall call = drive.Next();
            clock = call.clock;
            void* const self = timers[static_cast<size_t>(call.timer)];
            const void* const code = gated::SlotOf(self, static_cast<int>(call.slot));
            switch (call.slot) {
            case Slot::kSyncTime: gated::WithDouble(code, self, call.argument); break;
            case Slot::kSetUseFastTimer: gated::Flag(code, self, call.flag); break;
            case Slot::kResetTimer: gated::Void(code, self); break;
            case Slot::kGetIfTimeHasPassed: results.Add(uint32_t{gated::Test(code, self, call.argument) ? 1u : 0u}); break;
            default: results.Add(gated::Double(code, self)); break;
            }
        }
        ReadingsDigest fields;
        for (void* const timer : timers) {
            AddFields(fields, timer);
        }
        digests = {results.hash, fields.hash};
    }
    t_threadClock = nullptr;
    for (void* const timer : timers) {
        if (timer != nullptr) {
            gated::Destroy(timer, 1);
        }
    }
    SetResultDigests(record.result, digests);
    return true;
}

// The engine may write into the record it holds: the next call shows whether the module fills it
// again. Only where the record's bytes are writable.
void PoisonTypeRecord(void* type) {
    MEMORY_BASIC_INFORMATION memory{};
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (type != nullptr && VirtualQuery(type, &memory, sizeof memory) == sizeof memory &&
        (memory.Protect & kWritable) != 0 &&
        reinterpret_cast<uintptr_t>(type) + kTypeRecordSize <=
            reinterpret_cast<uintptr_t>(memory.BaseAddress) + memory.RegionSize) {
        std::memset(type, kPoison, kTypeRecordSize);
    }
}

bool SessionPlayer::RunGetType(StepRecord& record) {
    if (module_.getType == nullptr) {
        return false;
    }
    if (firstType_ == nullptr) {
        // The first call in this process fills a record no engine has written to: called once
        // more after poisoning it, so that every record compared follows a poisoned one, however
        // many processes a run takes.
        firstType_ = gated::Entry(module_.getType);
        PoisonTypeRecord(firstType_);
    }
    void* const type = gated::Entry(module_.getType);
    record.SetResult(type != nullptr);
    record.typeRecord.assign(kTypeRecordSize, 0);
    if (type == nullptr) {
        return true;
    }
    std::memcpy(record.typeRecord.data(), type, kTypeRecordSize);
    MEMORY_BASIC_INFORMATION memory{};
    const bool known = VirtualQuery(type, &memory, sizeof memory) == sizeof memory;
    record.typePlace = static_cast<uint8_t>((known && memory.AllocationBase == module_.module ? kTypeInModule : 0) |
                                            (type == firstType_ ? kTypeSameAsFirst : 0));
    PoisonTypeRecord(type);
    return true;
}

StepStatus SessionPlayer::StatusAfter(bool ran) const {
    if (_heapchk() != _HEAPOK) {
        return StepStatus::kHeapDamaged;
    }
    if (!std::ranges::all_of(timers_, [](const Timer& timer) { return timer.GuardWhole(); })) {
        return StepStatus::kStorageOverrun;
    }
    return ran ? StepStatus::kRan : StepStatus::kSkipped;
}

// The timers' captured bytes, up to the last one alive.
void SessionPlayer::Capture(StepRecord& record) const {
    for (size_t t = 0; t < timers_.size(); ++t) {
        if (timers_[t].Live()) {
            record.timers.resize(t + 1);
            record.timers[t].live = true;
            std::memcpy(record.timers[t].bytes.data(), static_cast<const unsigned char*>(timers_[t].self) + kCapturedFrom,
                        kCapturedTo - kCapturedFrom);
            void* const table = *static_cast<void* const*>(timers_[t].self);
            const VirtualTable points = table == g_child.derivedTable.data()               ? VirtualTable::kDerived
                                        : table == module_.table && table != nullptr ? VirtualTable::kModules
                                                                                     : VirtualTable::kElsewhere;
            const auto code = static_cast<uint32_t>(points);
            std::memcpy(record.timers[t].bytes.data(), &code, sizeof code);
        }
    }
}

void SessionPlayer::DeleteTheLiving() {
    for (Timer& timer : timers_) {
        if (timer.Live()) {
            timer.Delete();
        }
    }
    for (void* const timer : crowd_) {
        gated::Destroy(timer, 1);
    }
    crowd_.clear();
}

void SessionPlayer::Run(const Session& session, uint32_t index, unsigned short engineControl) {
    g_child.clock = ClockState::At(session.start);
    derived_ = session.start.derived;
    blocksAtStart_ = static_cast<int32_t>(g_child.blocks->size());
    bytesAtStart_ = g_child.heldBytes;
    const unsigned short control =
        session.start.precision24 ? static_cast<unsigned short>(engineControl & ~kPrecisionBits) : engineControl;
    for (size_t i = 0; i < session.steps.size(); ++i) {
        g_child.running = StepRecord{.session = index, .step = static_cast<uint16_t>(i)};
        Beat(index, static_cast<uint32_t>(i));
        const bool ran = Play(session.steps[i], g_child.running, control, engineControl);
        g_child.running.status = StatusAfter(ran);
        Capture(g_child.running);
        SendOutput(index, static_cast<uint32_t>(i));
        g_child.channel->Send(g_child.running);
    }
    // What a shortened session left alive goes too; a crash here is named as the session's end.
    g_child.running = StepRecord{.session = index, .step = static_cast<uint16_t>(session.steps.size())};
    Beat(index, static_cast<uint32_t>(session.steps.size()));
    g_child.tally = GateTally{};
    {
        const InModule running;
        DeleteTheLiving();
    }
    g_child.running.gate = g_child.tally.Report();
    g_child.running.status = _heapchk() == _HEAPOK ? StepStatus::kSessionEnd : StepStatus::kHeapDamaged;
    // No call of the module's of its own: no clock or slot calls counted, the error the mark.
    g_child.running.observed = Observe(CallSeen{.controlWord = ControlWord(),
                                                .mxcsr = Mxcsr(),
                                                .lastError = kLastErrorMark,
                                                .blocks = BlocksHeld(),
                                                .bytes = BytesHeld(),
                                                .largest = 0,
                                                .settings = ThreadSettings::ReadAndPutBack(),
                                                .duration = 0});
    TakeProcessChanges(g_child.running);
    SetControlWord(engineControl);
    SendOutput(index, static_cast<uint32_t>(session.steps.size()));
    g_child.events->Flush();
    g_child.channel->Send(g_child.running);
    g_child.channel->Flush();
    Beat(index, static_cast<uint32_t>(session.steps.size()) + 1);
}

bool ReadAll(HANDLE input, std::span<uint8_t> into) {
    while (!into.empty()) {
        DWORD got = 0;
        if (!ReadFile(input, into.data(), static_cast<DWORD>(into.size()), &got, nullptr) || got == 0) {
            return false;
        }
        into = into.subspan(got);
    }
    return true;
}

// The next plan from standard input; nullopt at its end (the runner has no more sessions) or at
// a message that is no plan. 'endLoaded': the runner asks for the end without the unload.
std::optional<std::vector<Session>> ReadPlan(HANDLE input, bool& endLoaded) {
    std::array<uint8_t, 4> length{};
    if (!ReadAll(input, length)) {
        return std::nullopt;
    }
    endLoaded = *MessageLength(length) == kEndLoaded;
    if (endLoaded) {
        return std::nullopt;
    }
    std::vector<uint8_t> payload(*MessageLength(length));
    if (payload.empty() || !ReadAll(input, payload)) {
        return std::nullopt;
    }
    return DecodePlan(payload);
}

// As the engine check's trial loads it: the module's imports from this program's folder, then
// the engine folder's, never from the module's own folder.
HMODULE LoadModule(const char* modulePath, const char* engineFolder) {
    std::wstring engine(kLoadPathSize, L'\0');
    return static_cast<HMODULE>(
        LoadBoundToEngineW(windows::Widen(modulePath).c_str(), windows::Widen(engineFolder).c_str(), engine.data()));
}

// The module's imports that end the process, each through a stand-in that says so in the shared
// progress before it does what the module asked: a child that ends so was ended by the module.

void Exiting() {
    g_child.progress->exiting.store(1, std::memory_order_release);
    g_child.events->Flush();
}
void WINAPI WatchedExitProcess(UINT status) {
    Exiting();
    g_child.exits.exitProcess(status);
}
BOOL WINAPI WatchedTerminateProcess(HANDLE process, UINT status) {
    if (process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId()) {
        Exiting();
    }
    return g_child.exits.terminateProcess(process, status);
}
void __cdecl WatchedExit(int status) {
    Exiting();
    g_child.exits.exit(status);
}
void __cdecl WatchedQuickExit(int status) {
    Exiting();
    g_child.exits.quickExit(status);
}
void __cdecl WatchedAbort() {
    Exiting();
    g_child.exits.abort();
}

void WatchExitsOf(HMODULE module, std::span<const Import> imports) {
    ExitImports& exits = g_child.exits;
    for (const Import& import : imports) {
        // The stand-in in the module's table; the module's own import, which it calls, kept from the
        // first table entry of the name.
        const auto watch = [&]<typename Function>(void* standIn, Function& kept) {
            void* previous = nullptr;
            ReplaceImport(module, import.dll.c_str(), import.name.c_str(), standIn, &previous);
            kept = kept != nullptr ? kept : reinterpret_cast<Function>(previous);
        };
        const std::string& name = import.name;
        if (name == "ExitProcess") {
            watch(Code(&WatchedExitProcess), exits.exitProcess);
        } else if (name == "TerminateProcess") {
            watch(Code(&WatchedTerminateProcess), exits.terminateProcess);
        } else if (name == "exit") {
            watch(Code(&WatchedExit), exits.exit);
        } else if (name == "abort") {
            watch(Code(&WatchedAbort), exits.abort);
        } else if (name == "_exit" || name == "_Exit") {
            watch(Code(&WatchedQuickExit), exits.quickExit);
        }
    }
}

// Every import of the three clock functions from a library that resolves to kernel32.dll's,
// under whatever name the module links it (kernel32.dll, an API set): the clock check has refused
// a module that reaches a clock any other way.
void ScriptClockOf(HMODULE module, std::span<const Import> imports) {
    for (const Import& import : imports) {
        if (!IsScriptedImport(import)) {
            continue;
        }
        const std::string& name = import.name;
        void* scripted = name == "QueryPerformanceCounter"     ? reinterpret_cast<void*>(&ScriptedCounter)
                         : name == "QueryPerformanceFrequency" ? reinterpret_cast<void*>(&ScriptedFrequency)
                                                               : reinterpret_cast<void*>(&ScriptedTickCount);
        ReplaceImport(module, import.dll.c_str(), name.c_str(), scripted, nullptr);
    }
}

std::wstring FileOf(HMODULE library) {
    std::wstring path(kLoadPathSize, L'\0');
    path.resize(GetModuleFileNameW(library, path.data(), kLoadPathSize));
    return path;
}

// Whether 'path' starts with 'start', as Windows compares paths: ASCII letters without regard to case.
bool StartsWithPath(std::wstring_view path, std::wstring_view start) {
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    return !start.empty() && path.size() >= start.size() &&
           std::equal(start.begin(), start.end(), path.begin(),
                      [&](wchar_t a, wchar_t b) { return lower(a) == lower(b); });
}

// A module loaded from the Windows folder's tree: one of the system's own libraries.
bool IsWindowsLibrary(HMODULE library) {
    std::wstring windows(MAX_PATH + 1, L'\0');
    windows.resize(GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size())));
    if (!windows.empty() && windows.back() != L'\\') {
        windows += L'\\';
    }
    return StartsWithPath(FileOf(library), windows);
}

// The module's clock, and that of every library it imports from that is not Windows' own (the
// engine's core library, the module a derived one builds on, what they import in turn): a call of
// the module may read the time through one of them. One that reads it in a way that cannot be
// scripted is told to the runner, as the records would hold the real time; but the engine's core
// library, which every module is given alike and whose time is the engine's own.
void ScriptClocksOf(HMODULE module, std::span<const Import> imports) {
    ScriptClockOf(module, imports);
    const char* const core = LoadedCoreLibrary();
    const std::wstring corePath = core != nullptr ? windows::Widen(core) : std::wstring();
    std::vector<HMODULE> seen = {module};
    std::vector<std::vector<Import>> importers = {std::vector<Import>(imports.begin(), imports.end())};
    while (!importers.empty()) {
        const std::vector<Import> importer = std::move(importers.back());
        importers.pop_back();
        for (const Import& import : importer) {
            const HMODULE library = GetModuleHandleA(import.dll.c_str());
            if (library == nullptr || std::ranges::find(seen, library) != seen.end() || IsWindowsLibrary(library)) {
                continue;
            }
            seen.push_back(library);
            std::vector<Import> own = LoadedImports(library);
            ScriptClockOf(library, own);
            const std::wstring file = FileOf(library);
            const bool isCore = !corePath.empty() && file.size() == corePath.size() && StartsWithPath(file, corePath);
            if (!isCore && UnscriptableImport(own)) {
                g_child.events->Send(ChildEvent::Kind::kUnscriptedClock);
            }
            importers.push_back(std::move(own));
        }
    }
}

int __cdecl NothingToDo() { return 0; }

// What this program does the first time it does it and never again (its runtime's first
// allocation of a size, its first use of the allocator imports' bookkeeping, the first query of
// the thread's settings), done before the first session, so that a child started after a crash
// and one that has run for minutes give the module the same surroundings.
void WarmUp() {
    g_child.blocks->reserve(1024);
    ThreadSettings::AtStart();
    if (g_child.moduleNew != nullptr && g_child.moduleFree != nullptr) {
        for (const unsigned size : {1u, static_cast<unsigned>(kTimerSize), 4096u}) {
            g_child.moduleFree(g_child.moduleNew(size));
        }
        // The heap as a session at scale leaves it: hundreds of timers' blocks alive at once.
        std::vector<void*> crowd;
        for (int64_t i = 0; i < kCrowdTimers; ++i) {
            crowd.push_back(g_child.moduleNew(static_cast<unsigned>(kTimerSize)));
        }
        for (void* const block : crowd) {
            g_child.moduleFree(block);
        }
    }
    // And the threads of a kThreads step, their stacks and thread-local storage set up once.
    const ThreadSlot slot;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreadCount; ++k) {
        threads.emplace_back([] {
            const ClockState* volatile clock = t_threadClock;
            static_cast<void>(clock);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Mxcsr();
    g_child.output->Take();
    // A thread's first use of a thread_local sets up its storage (and the last error with it):
    // the scripted clock's first reading.
    LARGE_INTEGER reading{};
    ScriptedCounter(&reading);
    ScriptedFrequency(&reading);
    ScriptedTickCount();
    g_child.clockCalls = {};
    (*g_child.blocks)[&reading] = 0;
    g_child.blocks->erase(&reading);
    // The call gate's first call takes the TLS slot it keeps its frames in.
    gate::CallGate(gate::GateCall::Cdecl(reinterpret_cast<const void*>(&NothingToDo)));
    SetLastError(kLastErrorMark);
}

}  // namespace

int SessionChildMain(std::span<char* const> arguments) {
    SetErrorMode(kNoFaultDialogs);
    windows::EndWithParent(kCrashExit);
    // EVENTS, SHARED, WAKE and the thread slots: handles' values, as the runner wrote them.
    if (arguments.size() != 7 + kThreadSlots) {
        return 2;
    }
    for (size_t i = 0; i < kThreadSlots; ++i) {
        g_child.threadSlots[i] = windows::HandleFromArgument(arguments[7 + i]);
        if (g_child.threadSlots[i] == nullptr) {
            return 2;
        }
    }
    const HANDLE eventPipe = windows::HandleFromArgument(arguments[4]);
    std::optional<windows::SharedMemory> shared = windows::SharedMemory::Open(windows::HandleFromArgument(arguments[5]),
                                                                              kChildSharedBytes);
    g_child.wake = windows::HandleFromArgument(arguments[6]);
    if (eventPipe == nullptr || !shared || g_child.wake == nullptr) {
        return 2;
    }
    // The runner's mapping starts zeroed, which is what these hold before the child writes.
    static ChildShared* const memory = static_cast<ChildShared*>(shared->View());
    ChildProgress* const progress = &memory->progress;
    g_child.progress = progress;
    RecordChannel channel(memory->ring);
    g_child.channel = &channel;
    EventChannel events(eventPipe);
    g_child.events = &events;
    OutputCapture output(GetStdHandle(STD_OUTPUT_HANDLE));
    g_child.output = &output;
    OutputCapture errors(GetStdHandle(STD_ERROR_HANDLE));
    g_child.errors = &errors;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const ProcessSnapshot beforeLoad = TakeSnapshot({}, kLoadItems);
    const HMODULE module = [&] {
        const InModule loading;
        return LoadModule(arguments[2], arguments[3]);
    }();
    const std::vector<Import> imports = module != nullptr ? LoadedImports(module) : std::vector<Import>();
    if (module != nullptr) {
        SendStateChanges(kAtLoad, beforeLoad);
        FindRuntimesOf(imports);
    }
    SendOutput(kAtLoad, 0);
    if (module == nullptr) {
        events.Flush();
        channel.Send(StepRecord{.status = StepStatus::kNotLoaded});
        channel.Flush();
        return 1;
    }
    events.Send(ChildEvent::Kind::kLoaded);
    ScriptClocksOf(module, imports);
    WatchExitsOf(module, imports);
    CountAllocationsOf(module, imports);
    const Exports exports = Exports::Of(module);
    MakeDerivedTable(exports.table);
    SetUnhandledExceptionFilter(&OnUnhandledException);
    SetControlWord(kEngineControlWord);
    WarmUp();
    g_child.process = TakeSnapshot({}, kSessionItems);
    const uint64_t handlesAtStart = OpenHandles();
    SessionPlayer player(exports);
    uint32_t plans = 0;
    bool endLoaded = false;
    while (const std::optional<std::vector<Session>> sessions = ReadPlan(input, endLoaded)) {
        progress->plan.store(++plans, std::memory_order_release);
        for (size_t i = 0; i < sessions->size(); ++i) {
            player.Run((*sessions)[i], static_cast<uint32_t>(i), kEngineControlWord);
        }
        events.Send(ChildEvent::Kind::kPlanDone, plans);
    }
    // As an engine ends: every session deleted what it left, then the module is unloaded and the
    // process ends; a crash or a hang in either is the module's.
    SendHandlesLeft(handlesAtStart);
    events.Send(ChildEvent::Kind::kUnloading);
    g_child.unloading = true;
    progress->inModule.store(1, std::memory_order_release);
    if (endLoaded) {
        // The module's detach runs in the process's exit, its reserved argument non-null.
        progress->finishing.store(1, std::memory_order_release);
        ExitProcess(0);
    }
    const std::wstring path = FileOf(module);
    const ProcessSnapshot beforeUnload = TakeSnapshot({}, kLoadItems);
    FreeLibrary(module);
    if (!path.empty() && GetModuleHandleW(path.c_str()) != nullptr) {
        events.Send(ChildEvent::Kind::kStillLoaded);
    }
    SendStateChanges(kAtUnload, beforeUnload);
    SendOutput(kAtUnload, 0);
    events.Send(ChildEvent::Kind::kUnloaded);
    progress->finishing.store(1, std::memory_order_release);
    ExitProcess(0);
}

}  // namespace hst::compare
