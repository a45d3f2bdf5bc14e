// The process snapshot under Windows (Wine): for each item, what a module might do to it, done here,
// and the change between the snapshots before and after naming that item alone; undone, the
// snapshot is as before. Snapshots with nothing done between them are alike, many times over.
//
//   hst_snapshot_win32_test                 every case, then "N passed, 0 failed"
//   hst_snapshot_win32_test --without NAME  the same with the capture of the item NAME left out (the
//                                           cases of that item then fail: they see the capture)
//   hst_snapshot_win32_test --console       the console's cases alone, which need a console (Wine
//                                           gives one on a terminal); --report FILE for the lines
//   hst_snapshot_win32_test --bench N       microseconds a snapshot, whole and item by item
//   hst_snapshot_win32_test --trace NAME    one snapshot of the item NAME between two named events,
//                                           for a count of its server requests (WINEDEBUG=+server)
#include "WindowsHeaders.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "HexText.h"
#include "ProcessSnapshot.h"

namespace {

using namespace hst::compare;

// Where the lines go: standard output, or the file --report names (on a terminal, whose console
// would redraw them).
std::FILE* g_out = stdout;

__attribute__((format(printf, 1, 2))) void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(g_out, format, arguments);
    va_end(arguments);
    std::fflush(g_out);
}

int g_passed = 0;
int g_failed = 0;
SnapshotItems g_items = kEveryItem;

void Check(bool ok, const std::string& what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        Print("FAILED %s\n", what.c_str());
    }
}

std::string Hex(unsigned value) { return hst::HexText(value, 4); }

ProcessSnapshot Take() { return TakeSnapshot({}, g_items); }

std::string Listed(const std::vector<SnapshotChange>& changes) {
    std::string text;
    for (const SnapshotChange& change : changes) {
        text += text.empty() ? "" : " | ";
        text += change.text;
    }
    return text.empty() ? "no change" : text;
}

// 'act' changes the one item; 'undo' (when there is one) puts it back.
struct NoUndo {};

template <typename Act, typename Undo>
void Case(const char* name, SnapshotItem item, const std::string& shown, Act act, Undo undo) {
    const ProcessSnapshot before = Take();
    act();
    const ProcessSnapshot after = Take();
    const std::vector<SnapshotChange> changes = Diff(before, after);
    Print("%s: %s\n", name, Listed(changes).c_str());
    Check(changes.size() == 1 && changes[0].item == item,
          std::string(name) + ": the change is of " + RowOf(item).name + " alone, not " + Listed(changes));
    Check(changes.size() == 1 && changes[0].text.find(shown) != std::string::npos,
          std::string(name) + ": the change shows \"" + shown + "\"");
    if constexpr (!std::is_same_v<Undo, NoUndo>) {
        undo();
        const std::vector<SnapshotChange> left = Diff(before, Take());
        Check(left.empty(), std::string(name) + ": undone, as before: " + Listed(left));
    }
}

// The threads item, from the TLS callback, against the system's own list.
void ThreadsAsTheSystemListsThem(const char* when) {
    const ProcessSnapshot snapshot = TakeSnapshot({}, kEveryItem);
    std::vector<std::string> listed;
    for (const uint32_t id : SystemThreadIds()) {
        listed.push_back(Hex(id));
    }
    std::sort(listed.begin(), listed.end());
    Check(!listed.empty() && snapshot[SnapshotItem::kThreads].members == listed,
          std::string("the threads as the system lists them, ") + when + ": " +
              ValueText(SnapshotItem::kThreads, snapshot[SnapshotItem::kThreads]));
}

// A thread's start is seen once it runs: the loader calls the TLS callbacks on the new thread,
// after CreateThread has returned. The thread says it runs; then it waits to be stopped.
struct Signals {
    HANDLE running;
    HANDLE stop;
};

DWORD WINAPI WaitForStop(void* given) {
    const auto* const signals = static_cast<const Signals*>(given);
    SetEvent(signals->running);
    WaitForSingleObject(signals->stop, INFINITE);
    return 0;
}

HANDLE StartThread(Signals& signals, DWORD& id) {
    const HANDLE thread = CreateThread(nullptr, 0, WaitForStop, &signals, 0, &id);
    WaitForSingleObject(signals.running, INFINITE);
    return thread;
}

LONG WINAPI SomeFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }


void ThreadsCases() {
    Signals signals{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const HANDLE stop = signals.stop;
    DWORD id = 0;
    Case("a thread started and left running", SnapshotItem::kThreads, "added ",
         [&] {
             CloseHandle(StartThread(signals, id));
         },
         [&] {
             const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
             SetEvent(stop);
             WaitForSingleObject(thread, INFINITE);
             CloseHandle(thread);
             ResetEvent(stop);
         });
    // The tool's own thread, named in ToolOwned, is no change.
    const HANDLE own = StartThread(signals, id);
    const ProcessSnapshot without = TakeSnapshot({.threads = {id}, .handles = 0}, g_items);
    const ProcessSnapshot with = TakeSnapshot({}, g_items);
    ThreadsAsTheSystemListsThem("with a thread of the tool's running");
    const std::vector<SnapshotChange> changes = Diff(without, with);
    Check(changes.size() == 1 && changes[0].text == "threads: added " + Hex(id),
          "the tool's own thread left out, and only it: " + Listed(changes));
    SetEvent(stop);
    WaitForSingleObject(own, INFINITE);
    CloseHandle(own);
    CloseHandle(stop);
    CloseHandle(signals.running);
}

void ModulesCases() {
    HMODULE kept = nullptr;
    // A DLL that loads nothing else and allocates no TLS slot under Wine (version.dll, for one,
    // brings ucrtbase.dll and its slot).
    Case("a DLL loaded and kept", SnapshotItem::kModules, "added lz32.dll",
         [&] { kept = LoadLibraryW(L"lz32.dll"); }, [&] { FreeLibrary(kept); });
    HMODULE pinned = nullptr;
    Case("a DLL pinned, then freed", SnapshotItem::kModules, "added psapi.dll",
         [&] {
             pinned = LoadLibraryW(L"psapi.dll");
             HMODULE again = nullptr;
             GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"psapi.dll", &again);
             FreeLibrary(pinned);
         },
         NoUndo{});
    // Loaded and freed: no change.
    const ProcessSnapshot before = Take();
    FreeLibrary(LoadLibraryW(L"version.dll"));
    const std::vector<SnapshotChange> changes = Diff(before, Take());
    Check(changes.empty(), "a DLL loaded and freed is no change: " + Listed(changes));
}

void EnvironmentAndDirectoryCases() {
    Case("an environment variable set", SnapshotItem::kEnvironment, "added HST_SNAPSHOT_PROBE=1",
         [] { SetEnvironmentVariableW(L"HST_SNAPSHOT_PROBE", L"1"); },
         [] { SetEnvironmentVariableW(L"HST_SNAPSHOT_PROBE", nullptr); });
    wchar_t was[1024];
    GetCurrentDirectoryW(1024, was);
    Case("the current directory changed", SnapshotItem::kCurrentDirectory, "-> \"C:\\windows\"",
         [] { SetCurrentDirectoryW(L"C:\\windows"); }, [&] { SetCurrentDirectoryW(was); });
}

void ModeCases() {
    const UINT mode = GetErrorMode();
    Case("the error mode changed", SnapshotItem::kErrorMode, "error mode: ",
         [&] { SetErrorMode(mode ^ SEM_NOOPENFILEERRORBOX); }, [&] { SetErrorMode(mode); });
    DWORD slot = TLS_OUT_OF_INDEXES;
    Case("a TLS slot held", SnapshotItem::kTlsSlots, "TLS slots in use: ", [&] { slot = TlsAlloc(); },
         [&] { TlsFree(slot); });
    // Past the 64 slots of the first bitmap, into the expansion slots.
    std::vector<DWORD> slots;
    const ProcessSnapshot before = Take();
    for (int i = 0; i < 80; ++i) {
        slots.push_back(TlsAlloc());
    }
    const ProcessSnapshot after = Take();
    for (const DWORD held : slots) {
        TlsFree(held);
    }
    const bool beyond = slots.back() != TLS_OUT_OF_INDEXES && slots.back() >= 64;
    Check(beyond && after[SnapshotItem::kTlsSlots].number == before[SnapshotItem::kTlsSlots].number + 80,
          "80 TLS slots, into the expansion slots (last " + std::to_string(slots.back()) + "), count 80 more: " +
              Listed(Diff(before, after)));
    HANDLE event = nullptr;
    Case("a handle left open", SnapshotItem::kHandles, "open handles: ",
         [&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); }, [&] { CloseHandle(event); });
    // A handle the tool opened for itself, counted in ToolOwned, is no change.
    const ProcessSnapshot without = Take();
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const std::vector<SnapshotChange> own = Diff(without, TakeSnapshot({.threads = {}, .handles = 1}, g_items));
    CloseHandle(event);
    Check(own.empty(), "the tool's own handle left out: " + Listed(own));
    LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
    Case("an unhandled-exception filter set", SnapshotItem::kExceptionFilter, "hst_snapshot_win32_test.exe+0x",
         [&] { filter = SetUnhandledExceptionFilter(SomeFilter); }, [&] { SetUnhandledExceptionFilter(filter); });
    const DWORD priority = GetPriorityClass(GetCurrentProcess());
    Case("the priority class changed", SnapshotItem::kPriorityClass, "-> below normal",
         [] { SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS); },
         [&] { SetPriorityClass(GetCurrentProcess(), priority); });
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    if ((process & (process - 1)) != 0) {
        Case("the process affinity changed", SnapshotItem::kAffinity, "-> 0x",
             [&] { SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)); },
             [&] { SetProcessAffinityMask(GetCurrentProcess(), process); });
    } else {
        Print("the process affinity: one processor only, not changed\n");
    }
}

void LoaderAndThreadCases() {
    Case("the DLL directory set", SnapshotItem::kDllDirectory, "-> \"C:\\windows\"",
         [] { SetDllDirectoryW(L"C:\\windows"); }, [] { SetDllDirectoryW(nullptr); });
    const DWORD mode = GetThreadErrorMode();
    Case("the calling thread's error mode changed", SnapshotItem::kThreadErrorMode, "calling thread's error mode: ",
         [&] { SetThreadErrorMode(mode ^ SEM_FAILCRITICALERRORS, nullptr); },
         [&] { SetThreadErrorMode(mode, nullptr); });
    const LCID locale = GetThreadLocale();
    const LCID other = locale == 0x0407 ? 0x040C : 0x0407;
    Case("the calling thread's locale changed", SnapshotItem::kThreadLocale, "calling thread's locale: ",
         [&] { SetThreadLocale(other); }, [&] { SetThreadLocale(locale); });
}

// Through ntdll, as a module would ask for a finer timer (winmm's timeBeginPeriod comes to the same
// call on Windows; Wine's changes nothing).
void TimerCases() {
    using SetResolution = LONG(WINAPI*)(ULONG, BOOLEAN, ULONG*);
    const auto set = reinterpret_cast<SetResolution>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetTimerResolution")));
    using QueryResolution = LONG(WINAPI*)(ULONG*, ULONG*, ULONG*);
    const auto query = reinterpret_cast<QueryResolution>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryTimerResolution")));
    ULONG coarsest = 0;
    ULONG finest = 0;
    ULONG current = 0;
    const bool readable = query != nullptr && query(&coarsest, &finest, &current) >= 0;
    const ProcessSnapshot probe = Take();
    Check(probe[SnapshotItem::kTimerResolution].taken == readable &&
              (!readable || probe[SnapshotItem::kTimerResolution].number == current),
          "the timer resolution as NtQueryTimerResolution gives it: " +
              ValueText(SnapshotItem::kTimerResolution, probe[SnapshotItem::kTimerResolution]));
    if (!readable) {
        Print("the timer resolution: not readable on this system (NtQueryTimerResolution fails)\n");
        return;
    }
    const ULONG now = static_cast<ULONG>(probe[SnapshotItem::kTimerResolution].number);
    const ULONG finer = now > 5000 ? 5000 : now + 5000;
    ULONG actual = 0;
    const ProcessSnapshot before = Take();
    const LONG status = set(finer, TRUE, &actual);
    const ProcessSnapshot after = Take();
    set(finer, FALSE, &actual);
    const std::vector<SnapshotChange> changes = Diff(before, after);
    if (after[SnapshotItem::kTimerResolution].number == now) {
        // Wine's NtSetTimerResolution changes nothing that NtQueryTimerResolution reports.
        Print("the timer resolution: %lu (100 ns) after NtSetTimerResolution(%lu) gave 0x%lX: the system keeps one "
                    "resolution\n", static_cast<unsigned long>(now), static_cast<unsigned long>(finer),
                    static_cast<unsigned long>(status));
        Check(changes.empty(), "a timer resolution the system keeps is no change: " + Listed(changes));
        return;
    }
    Print("the timer resolution set: %s\n", Listed(changes).c_str());
    Check(changes.size() == 1 && changes[0].item == SnapshotItem::kTimerResolution,
          "the timer resolution set: " + Listed(changes));
}

// Wine gives a console to a program started on a terminal, and none otherwise (AllocConsole
// fails, or makes one that has no code page): the test runs these cases again on a terminal
// (--console).
void ConsoleCases(bool required) {
    if (GetConsoleCP() == 0) {
        Print("the console: none here\n");
        Check(!required, "a console, on a terminal");
        return;
    }
    const UINT input = GetConsoleCP();
    const UINT output = GetConsoleOutputCP();
    const UINT other = input == 437 ? 850 : 437;
    const ProcessSnapshot snapshot = Take();
    Print("the console: input code page %s, output code page %s, input mode %s, output mode %s\n",
          ValueText(SnapshotItem::kConsoleInputCodePage, snapshot[SnapshotItem::kConsoleInputCodePage]).c_str(),
          ValueText(SnapshotItem::kConsoleOutputCodePage, snapshot[SnapshotItem::kConsoleOutputCodePage]).c_str(),
          ValueText(SnapshotItem::kConsoleInputMode, snapshot[SnapshotItem::kConsoleInputMode]).c_str(),
          ValueText(SnapshotItem::kConsoleOutputMode, snapshot[SnapshotItem::kConsoleOutputMode]).c_str());
    Case("the console's input code page changed", SnapshotItem::kConsoleInputCodePage,
         "-> " + std::to_string(other), [&] { SetConsoleCP(other); }, [&] { SetConsoleCP(input); });
    Case("the console's output code page changed", SnapshotItem::kConsoleOutputCodePage,
         "-> " + std::to_string(other), [&] { SetConsoleOutputCP(other); }, [&] { SetConsoleOutputCP(output); });
    DWORD mode = 0;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(in, &mode)) {
        Case("the console's input mode changed", SnapshotItem::kConsoleInputMode, "console input mode: ",
             [&] { SetConsoleMode(in, mode ^ ENABLE_ECHO_INPUT); }, [&] { SetConsoleMode(in, mode); });
    } else {
        Print("the console's input mode: standard input is no console\n");
        Check(!required, "standard input a console, on a terminal");
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleMode(out, &mode)) {
        Case("the console's output mode changed", SnapshotItem::kConsoleOutputMode, "console output mode: ",
             [&] { SetConsoleMode(out, mode ^ ENABLE_WRAP_AT_EOL_OUTPUT); }, [&] { SetConsoleMode(out, mode); });
    } else {
        Print("the console's output mode: standard output is no console\n");
        Check(!required, "standard output a console, on a terminal");
    }
}

// Last: a DEP policy once set cannot be taken back.
void DepCase() {
    DWORD flags = 0;
    BOOL permanent = FALSE;
    const bool readable = GetProcessDEPPolicy(GetCurrentProcess(), &flags, &permanent) != FALSE;
    const ProcessSnapshot probe = Take();
    Check(probe[SnapshotItem::kDep].taken == readable &&
              (!readable || probe[SnapshotItem::kDep].number == (flags | (permanent ? 0x80000000u : 0u))),
          "the DEP policy as GetProcessDEPPolicy gives it: " + ValueText(SnapshotItem::kDep, probe[SnapshotItem::kDep]));
    if (permanent) {
        Print("the DEP policy: permanent (0x%lX), not changed\n", static_cast<unsigned long>(flags));
        return;
    }
    const DWORD other = (flags & PROCESS_DEP_ENABLE) != 0 ? 0 : PROCESS_DEP_ENABLE;
    const ProcessSnapshot before = Take();
    if (!SetProcessDEPPolicy(other)) {
        Print("the DEP policy: SetProcessDEPPolicy fails here (%lu), not changed\n",
                    static_cast<unsigned long>(GetLastError()));
        Check(Diff(before, Take()).empty(), "a DEP policy not set is no change");
        return;
    }
    const std::vector<SnapshotChange> changes = Diff(before, Take());
    Print("the DEP policy set: %s\n", Listed(changes).c_str());
    Check(changes.size() == 1 && changes[0].item == SnapshotItem::kDep, "the DEP policy set: " + Listed(changes));
}

void NothingDone(int times) {
    const ProcessSnapshot first = Take();
    int alike = 0;
    for (int i = 0; i < times; ++i) {
        const std::vector<SnapshotChange> changes = Diff(first, Take());
        if (changes.empty()) {
            ++alike;
        } else if (times - alike < 4) {
            Print("  unlike: %s\n", Listed(changes).c_str());
        }
    }
    Print("nothing done: %d of %d snapshots alike\n", alike, times);
    Check(alike == times, "snapshots with nothing done between them are alike");
    // Every item that this system has is read.
    for (const SnapshotRow& row : kSnapshotRows) {
        if (first[row.item].taken) {
            Print("  %s: %s\n", row.name, ValueText(row.item, first[row.item]).substr(0, 100).c_str());
        }
    }
}

double Microseconds(int times, SnapshotItems items) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < times; ++i) {
        const ProcessSnapshot snapshot = TakeSnapshot({}, items);
        if (snapshot.values.size() != kSnapshotItems) {
            std::abort();
        }
    }
    QueryPerformanceCounter(&end);
    return 1e6 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart) / times;
}

// One snapshot of the item NAME alone between two named events, so that a trace of the server's
// requests (WINEDEBUG=+server) shows the requests it makes between the two create_event lines.
int Trace(const char* name) {
    const SnapshotItem item = ItemNamed(name);
    if (item == SnapshotItem::kCount) {
        Print("no item named %s\n", name);
        return 2;
    }
    TakeSnapshot({}, kEveryItem);  // what is looked up once is looked up before
    const HANDLE begin = CreateEventW(nullptr, FALSE, FALSE, L"hst-snapshot-begin");
    const ProcessSnapshot snapshot = TakeSnapshot({}, ItemBit(item));
    const HANDLE end = CreateEventW(nullptr, FALSE, FALSE, L"hst-snapshot-end");
    Print("%s: %s\n", name, ValueText(item, snapshot[item]).substr(0, 60).c_str());
    CloseHandle(begin);
    CloseHandle(end);
    return 0;
}

int Bench(int times) {
    Print("a whole snapshot: %.1f us (%d taken)\n", Microseconds(times, kEveryItem), times);
    for (const SnapshotRow& row : kSnapshotRows) {
        Print("  %-28s %8.2f us\n", row.name, Microseconds(times, ItemBit(row.item)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            g_out = std::fopen(argv[++i], "w");
            if (g_out == nullptr) {
                return 2;
            }
        }
        if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
        }
        if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
            return Trace(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--bench") == 0 && i + 1 < argc) {
            return Bench(std::atoi(argv[i + 1]));
        }
        if (std::strcmp(argv[i], "--without") == 0 && i + 1 < argc) {
            const SnapshotItem item = ItemNamed(argv[++i]);
            if (item == SnapshotItem::kCount) {
                Print("no item named %s\n", argv[i]);
                return 2;
            }
            g_items &= ~ItemBit(item);
            Print("without the capture of %s\n", argv[i]);
        }
    }
    if (console) {
        NothingDone(200);
        ConsoleCases(true);
        NothingDone(200);
        Print("%d passed, %d failed\n", g_passed, g_failed);
        return g_failed == 0 ? 0 : 1;
    }
    // Each snapshot asks the Wine server for the handle list of every process it serves: a few
    // hundred are enough to show no flake without holding up the other tests' processes.
    NothingDone(300);
    ThreadsAsTheSystemListsThem("at the start");
    ThreadsCases();
    ModulesCases();
    EnvironmentAndDirectoryCases();
    ModeCases();
    LoaderAndThreadCases();
    TimerCases();
    ConsoleCases(false);
    DepCase();
    NothingDone(100);
    ThreadsAsTheSystemListsThem("at the end");
    Print("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
