// The Windows capture of a process snapshot: each item of kSnapshotRows read as its row says, cheap
// enough for every session. Under Wine the items read from this process's own memory (the PEB's
// loader list and TLS bitmaps, the environment block, the current directory, the exception
// filter) cost no call to the server; the others are one server request each.
//
// The PEB is read at its documented 32-bit offsets: the tool is an i386 program, as the modules it
// loads.
#include "ProcessSnapshot.h"

#include "HexText.h"
#include "WindowsHeaders.h"
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "WideText.h"

namespace hst::compare {
namespace {

static_assert(sizeof(void*) == 4, "the PEB's offsets below are the 32-bit ones");

using NtStatus = LONG;
constexpr NtStatus kInfoLengthMismatch = static_cast<NtStatus>(0xC0000004);
constexpr ULONG kSystemProcessInformation = 5;

using NtQuerySystemInformationFn = NtStatus(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using NtQueryTimerResolutionFn = NtStatus(WINAPI*)(ULONG*, ULONG*, ULONG*);
using LdrLockLoaderLockFn = NtStatus(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
using LdrUnlockLoaderLockFn = NtStatus(WINAPI*)(ULONG, ULONG_PTR);
using RtlPebLockFn = void(WINAPI*)();

// ntdll's functions, looked up once: none of them is in kernel32's documented surface.
struct Ntdll {
    NtQuerySystemInformationFn querySystemInformation = nullptr;
    NtQueryTimerResolutionFn queryTimerResolution = nullptr;
    LdrLockLoaderLockFn lockLoader = nullptr;
    LdrUnlockLoaderLockFn unlockLoader = nullptr;
    RtlPebLockFn acquirePebLock = nullptr;
    RtlPebLockFn releasePebLock = nullptr;
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Ntdll& NtdllFunctions() {
    static const Ntdll functions = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        Ntdll found;
        if (ntdll != nullptr) {
            found.querySystemInformation = Find<NtQuerySystemInformationFn>(ntdll, "NtQuerySystemInformation");
            found.queryTimerResolution = Find<NtQueryTimerResolutionFn>(ntdll, "NtQueryTimerResolution");
            found.lockLoader = Find<LdrLockLoaderLockFn>(ntdll, "LdrLockLoaderLock");
            found.unlockLoader = Find<LdrUnlockLoaderLockFn>(ntdll, "LdrUnlockLoaderLock");
            found.acquirePebLock = Find<RtlPebLockFn>(ntdll, "RtlAcquirePebLock");
            found.releasePebLock = Find<RtlPebLockFn>(ntdll, "RtlReleasePebLock");
        }
        return found;
    }();
    return functions;
}

template <typename T>
T At(const void* base, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

// The TEB's PEB pointer, at FS:0x30 (mingw-w64's NtCurrentTeb reads FS:0x18 in a way GCC's bounds
// checks take for an access through a null pointer).
const void* Peb() {
    const void* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    return peb;
}

// The 32-bit PEB and loader entries (winternl.h names most of these fields Reserved).
constexpr size_t kPebLdr = 0x0C;
constexpr size_t kPebTlsBitmap = 0x40;
constexpr size_t kPebTlsExpansionBitmap = 0x150;
constexpr size_t kLdrInLoadOrder = 0x0C;
constexpr size_t kEntryDllBase = 0x18;
constexpr size_t kEntrySizeOfImage = 0x20;
constexpr size_t kEntryBaseDllName = 0x2C;

// ntdll's RTL_BITMAP, which mingw-w64's headers do not declare.
struct Bitmap {
    ULONG bits;
    const ULONG* buffer;
};

struct LoadedModule {
    uintptr_t base;
    uintptr_t size;
    std::string name;
};

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The loader's list in load order, under its lock, so that a module loading on another thread
// cannot unlink an entry under the walk.
std::vector<LoadedModule> LoadedModules() {
    std::vector<LoadedModule> modules;
    const Ntdll& ntdll = NtdllFunctions();
    ULONG_PTR cookie = 0;
    const bool locked = ntdll.lockLoader != nullptr && ntdll.unlockLoader != nullptr &&
                        ntdll.lockLoader(0, nullptr, &cookie) >= 0;
    const void* const ldr = At<const void*>(Peb(), kPebLdr);
    if (ldr != nullptr) {
        const auto* const head =
            reinterpret_cast<const LIST_ENTRY*>(static_cast<const unsigned char*>(ldr) + kLdrInLoadOrder);
        for (const LIST_ENTRY* link = head->Flink; link != head && link != nullptr; link = link->Flink) {
            const auto name = At<UNICODE_STRING>(link, kEntryBaseDllName);
            std::wstring_view wide;
            if (name.Buffer != nullptr) {
                wide = std::wstring_view(name.Buffer, name.Length / sizeof(wchar_t));
            }
            modules.push_back({reinterpret_cast<uintptr_t>(At<void*>(link, kEntryDllBase)),
                               At<ULONG>(link, kEntrySizeOfImage), Lower(windows::Narrow(wide))});
        }
    }
    if (locked) {
        ntdll.unlockLoader(0, cookie);
    }
    return modules;
}

// One class of NtQuerySystemInformation into 'buffer', grown as it needs; kept from one snapshot to
// the next, so that a snapshot allocates nothing for it.
bool QuerySystem(ULONG kind, std::vector<unsigned char>& buffer) {
    const Ntdll& ntdll = NtdllFunctions();
    if (ntdll.querySystemInformation == nullptr) {
        return false;
    }
    NtStatus status = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        status = ntdll.querySystemInformation(kind, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status != kInfoLengthMismatch) {
            break;
        }
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 16 * 1024));
    }
    return status >= 0;
}

// This process's handles, found by asking each possible value for its flags: handle values are
// multiples of 4 from 4 up, the lowest free one given first, so the table ends where a long run of
// values holds none. (Wine's GetProcessHandleCount gives 0, the HandleCount of
// SystemProcessInformation does not move when a handle opens, and the list of every process's
// handles, SystemHandleInformation, asked for while other processes start and end, has crashed
// Wine's server.) One request a value: a hundred or two, about a millisecond.
bool CountHandles(const ToolOwned& tool, uint64_t& count) {
    constexpr uintptr_t kStep = 4;
    constexpr uint32_t kEmptyRun = 64;
    uint64_t mine = 0;
    uint32_t empty = 0;
    for (uintptr_t value = kStep; empty < kEmptyRun; value += kStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++mine;
            empty = 0;
        } else {
            ++empty;
        }
    }
    count = mine - std::min<uint64_t>(mine, tool.handles);
    return true;
}

// The threads of this process, as the image's TLS callback sees them start and end: the loader
// calls it on every thread that starts (DLL_THREAD_ATTACH, the main thread's DLL_PROCESS_ATTACH)
// and on every one that ends by returning or ExitThread. Reading it is no server request (asking
// the system, SystemProcessInformation, takes about 0.7 ms under Wine, which reads every thread's
// times of every process). Not seen: a thread made with THREAD_CREATE_FLAGS_SKIP_THREAD_ATTACH; a
// thread ended by TerminateThread stays listed.
constexpr size_t kThreadSlots = 512;
std::atomic<uint32_t> g_threads[kThreadSlots];
std::atomic<uint32_t> g_threadsUnlisted{0};  // started while every slot was taken

void NTAPI OnThread(void*, DWORD reason, void*) {
    const uint32_t id = GetCurrentThreadId();
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) {
        for (std::atomic<uint32_t>& slot : g_threads) {
            uint32_t empty = 0;
            if (slot.compare_exchange_strong(empty, id)) {
                return;
            }
        }
        g_threadsUnlisted.fetch_add(1);
    } else if (reason == DLL_THREAD_DETACH) {
        for (std::atomic<uint32_t>& slot : g_threads) {
            uint32_t mine = id;
            if (slot.compare_exchange_strong(mine, 0)) {
                return;
            }
        }
    }
}

void ReadThreads(const ToolOwned& tool, std::vector<std::string>& threads) {
    for (const std::atomic<uint32_t>& slot : g_threads) {
        const uint32_t id = slot.load();
        if (id == 0 || std::find(tool.threads.begin(), tool.threads.end(), id) != tool.threads.end()) {
            continue;
        }
        threads.push_back(HexText(id, 4));
    }
    if (const uint32_t unlisted = g_threadsUnlisted.load(); unlisted != 0) {
        threads.push_back(std::to_string(unlisted) + " unlisted");
    }
}

bool ReadEnvironment(std::vector<std::string>& entries) {
    wchar_t* const block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return false;
    }
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.push_back(windows::Narrow(text));
        entry += text.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return true;
}

bool ReadCurrentDirectory(std::string& directory) {
    wchar_t buffer[1024];
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
    if (length == 0) {
        return false;
    }
    if (length < std::size(buffer)) {
        directory = windows::Narrow(std::wstring_view(buffer, length));
        return true;
    }
    std::wstring longer(length, L'\0');
    length = GetCurrentDirectoryW(static_cast<DWORD>(longer.size()), longer.data());
    if (length == 0 || length >= longer.size()) {
        return false;
    }
    directory = windows::Narrow(std::wstring_view(longer.data(), length));
    return true;
}

// The slots TlsAlloc has handed out: it takes the first clear bit of the PEB's TLS bitmap (64
// slots), then of its expansion bitmap (1024), under the PEB lock. Counting those bits changes
// nothing, as allocating slots to find the free ones would.
bool CountTlsSlots(uint64_t& count) {
    const Ntdll& ntdll = NtdllFunctions();
    const bool locked = ntdll.acquirePebLock != nullptr && ntdll.releasePebLock != nullptr;
    if (locked) {
        ntdll.acquirePebLock();
    }
    bool read = false;
    count = 0;
    for (const size_t field : {kPebTlsBitmap, kPebTlsExpansionBitmap}) {
        const auto* const bitmap = At<const Bitmap*>(Peb(), field);
        if (bitmap == nullptr || bitmap->buffer == nullptr) {
            continue;
        }
        read = true;
        const ULONG words = bitmap->bits / 32;
        for (ULONG i = 0; i < words; ++i) {
            count += static_cast<uint64_t>(std::popcount(static_cast<uint32_t>(bitmap->buffer[i])));
        }
    }
    if (locked) {
        ntdll.releasePebLock();
    }
    return read;
}

std::string AddressText(uintptr_t address, const std::vector<LoadedModule>& modules) {
    for (const LoadedModule& module : modules) {
        if (address >= module.base && address - module.base < module.size) {
            return module.name + "+" + HexText(address - module.base);
        }
    }
    return HexText(address, 8);
}

}  // namespace

// In the image's TLS callbacks (mingw-w64's CRT calls those of .CRT$XLB to .CRT$XLY, in name order).
extern "C" __attribute__((section(".CRT$XLS"), used)) const PIMAGE_TLS_CALLBACK hst_snapshot_on_thread = OnThread;

std::vector<uint32_t> SystemThreadIds() {
    static std::vector<unsigned char> buffer(64 * 1024);
    std::vector<uint32_t> ids;
    if (!QuerySystem(kSystemProcessInformation, buffer)) {
        return ids;
    }
    const DWORD self = GetCurrentProcessId();
    for (size_t offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= buffer.size();) {
        const auto* const process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (reinterpret_cast<uintptr_t>(process->UniqueProcessId) == self) {
            const auto* const first = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
            if (offset + sizeof *process + process->NumberOfThreads * sizeof *first > buffer.size()) {
                break;
            }
            for (ULONG i = 0; i < process->NumberOfThreads; ++i) {
                ids.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first[i].ClientId.UniqueThread)));
            }
            break;
        }
        if (process->NextEntryOffset == 0) {
            break;
        }
        offset += process->NextEntryOffset;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

ProcessSnapshot TakeSnapshot(const ToolOwned& tool, SnapshotItems items) {
    ProcessSnapshot snapshot;
    const auto wanted = [items](SnapshotItem item) { return (items & ItemBit(item)) != 0; };
    const HANDLE self = GetCurrentProcess();

    if (wanted(SnapshotItem::kThreads)) {
        std::vector<std::string> threads;
        ReadThreads(tool, threads);
        snapshot.SetMembers(SnapshotItem::kThreads, std::move(threads));
    }
    std::vector<LoadedModule> modules;
    if (wanted(SnapshotItem::kModules) || wanted(SnapshotItem::kExceptionFilter)) {
        modules = LoadedModules();
    }
    if (wanted(SnapshotItem::kModules) && !modules.empty()) {
        std::vector<std::string> names;
        names.reserve(modules.size());
        for (const LoadedModule& module : modules) {
            names.push_back(module.name);
        }
        snapshot.SetMembers(SnapshotItem::kModules, std::move(names));
    }
    if (wanted(SnapshotItem::kEnvironment)) {
        std::vector<std::string> entries;
        if (ReadEnvironment(entries)) {
            snapshot.SetMembers(SnapshotItem::kEnvironment, std::move(entries));
        }
    }
    if (std::string directory; wanted(SnapshotItem::kCurrentDirectory) && ReadCurrentDirectory(directory)) {
        snapshot.SetText(SnapshotItem::kCurrentDirectory, std::move(directory));
    }
    if (wanted(SnapshotItem::kErrorMode)) {
        snapshot.SetNumber(SnapshotItem::kErrorMode, GetErrorMode());
    }
    if (uint64_t slots = 0; wanted(SnapshotItem::kTlsSlots) && CountTlsSlots(slots)) {
        snapshot.SetNumber(SnapshotItem::kTlsSlots, slots);
    }
    if (uint64_t handles = 0; wanted(SnapshotItem::kHandles) && CountHandles(tool, handles)) {
        snapshot.SetNumber(SnapshotItem::kHandles, handles);
    }
    // No console (the session child is started detached): GetConsoleCP gives 0, and the modes
    // are not asked for.
    const UINT inputCodePage =
        wanted(SnapshotItem::kConsoleInputCodePage) || wanted(SnapshotItem::kConsoleOutputCodePage) ||
                wanted(SnapshotItem::kConsoleInputMode) || wanted(SnapshotItem::kConsoleOutputMode)
            ? GetConsoleCP()
            : 0;
    if (inputCodePage != 0) {
        if (wanted(SnapshotItem::kConsoleInputCodePage)) {
            snapshot.SetNumber(SnapshotItem::kConsoleInputCodePage, inputCodePage);
        }
        if (wanted(SnapshotItem::kConsoleOutputCodePage)) {
            snapshot.SetNumber(SnapshotItem::kConsoleOutputCodePage, GetConsoleOutputCP());
        }
        const auto mode = [&snapshot](SnapshotItem item, DWORD which) {
            DWORD value = 0;
            if (GetConsoleMode(GetStdHandle(which), &value)) {
                snapshot.SetNumber(item, value);
            }
        };
        if (wanted(SnapshotItem::kConsoleInputMode)) {
            mode(SnapshotItem::kConsoleInputMode, STD_INPUT_HANDLE);
        }
        if (wanted(SnapshotItem::kConsoleOutputMode)) {
            mode(SnapshotItem::kConsoleOutputMode, STD_OUTPUT_HANDLE);
        }
    }
    if (wanted(SnapshotItem::kExceptionFilter)) {
        const LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
        SetUnhandledExceptionFilter(filter);
        const auto address = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(filter));
        snapshot.SetNumber(SnapshotItem::kExceptionFilter, address, address == 0 ? "" : AddressText(address, modules));
    }
    if (wanted(SnapshotItem::kTimerResolution)) {
        const Ntdll& ntdll = NtdllFunctions();
        ULONG coarsest = 0;
        ULONG finest = 0;
        ULONG current = 0;
        if (ntdll.queryTimerResolution != nullptr && ntdll.queryTimerResolution(&coarsest, &finest, &current) >= 0) {
            snapshot.SetNumber(SnapshotItem::kTimerResolution, current);
        }
    }
    if (wanted(SnapshotItem::kPriorityClass)) {
        if (const DWORD priority = GetPriorityClass(self); priority != 0) {
            snapshot.SetNumber(SnapshotItem::kPriorityClass, priority);
        }
    }
    if (wanted(SnapshotItem::kAffinity)) {
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        if (GetProcessAffinityMask(self, &process, &system)) {
            snapshot.SetNumber(SnapshotItem::kAffinity, process);
        }
    }
    if (wanted(SnapshotItem::kDep)) {
        DWORD flags = 0;
        BOOL permanent = FALSE;
        if (GetProcessDEPPolicy(self, &flags, &permanent)) {
            snapshot.SetNumber(SnapshotItem::kDep, flags | (permanent ? 0x80000000u : 0u));
        }
    }
    if (wanted(SnapshotItem::kDllDirectory)) {
        wchar_t buffer[1024];
        const DWORD length = GetDllDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
        // 0 is also "none set" (the buffer then holds an empty text); a longer folder than the
        // buffer is not read.
        if (length < std::size(buffer)) {
            snapshot.SetText(SnapshotItem::kDllDirectory, windows::Narrow(std::wstring_view(buffer, length)));
        }
    }
    if (wanted(SnapshotItem::kThreadErrorMode)) {
        snapshot.SetNumber(SnapshotItem::kThreadErrorMode, GetThreadErrorMode());
    }
    if (wanted(SnapshotItem::kThreadLocale)) {
        snapshot.SetNumber(SnapshotItem::kThreadLocale, GetThreadLocale());
    }
    return snapshot;
}

}  // namespace hst::compare
