// The engine check on Windows: readable names from dbghelp, the module's kernel32 and runtime
// imports against the running system (and a runtime DLL shipped in the engine's folder), and a
// trial of the module bound to the engine folder's core library.
#include "CheckPlatform.h"

#include "EngineCheck.h"
#include "HighSpeedTimerPlugin.h"
#include "HostProgram.h"
#include "Zem_HighSpeedTimer.h"

extern "C" {
// These declarations must match the system's own, __stdcall included: in a 32-bit program a wrong
// calling convention would unbalance the stack.
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) int __stdcall SetDllDirectoryA(const char* folder);
__declspec(dllimport) unsigned long __stdcall GetFullPathNameA(const char* name, unsigned long size, char* full,
                                                             char** filePart);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* name, unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* name);
}

const char kPathSeparator = '\\';

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_win32 {

constexpr size_t kPathSize = kLoadPathSize;
// UNDNAME_NO_MS_KEYWORDS | UNDNAME_NO_ACCESS_SPECIFIERS | UNDNAME_NO_MEMBER_TYPE: the C++
// declaration without __thiscall, public: or virtual.
constexpr unsigned long kUndecorateFlags = 0x0002 | 0x0080 | 0x0200;
typedef unsigned long(__stdcall* UnDecorateFunction)(const char* name, char* out, unsigned long size,
                                                      unsigned long flags);

// Travels through ForEachImportFrom as the untyped context and gathers the count of missing
// functions.
struct SystemCheck {
    void* library;
    const char* dll;
    int missing;
};

// Returns true for a missing name too, so the outcome is in the count and not in the return value.
bool CheckSystemName(void* context, const char* name) {
    auto* check = static_cast<SystemCheck*>(context);
    if (GetProcAddress(check->library, name) == nullptr) {
        printf("MISSING  %s has no %s, which the module imports\n", check->dll, name);
        ++check->missing;
    }
    return true;
}

// 'folder' must hold kPathSize characters, as the full path is written there first and then cut at
// its last backslash: C:\Game\core.dll leaves C:\Game.
bool FolderOf(const char* path, char* folder) {
    if (GetFullPathNameA(path, kPathSize, folder, nullptr) == 0) {
        return false;
    }
    char* slash = strrchr(folder, '\\');
    if (slash != nullptr) {
        *slash = '\0';
    }
    return true;
}

// Both ends are inside the range, and NaN is outside every range.
bool InRange(double value, double low, double high) { return value >= low && value <= high; }

// Readings on the real clocks, checked for sanity only.
int TryChannel(GetTypeFunction getType, InitDllFunction initDll) {
    // Counts the failed checks for the return value; kTrialNotOurModule is returned instead when
    // the module is another one altogether.
    int problems = 0;
    const ChannelType* record = getType();
    static const unsigned char kGuid[16] = ZEM_HIGHSPEEDTIMER_GUID_BYTES;
    bool guid = true;
    for (int i = 0; i < 16; ++i) {
        guid = guid && reinterpret_cast<const unsigned char*>(&record->TypeGuid)[i] == kGuid[i];
    }
    // Only a wrong name together with a wrong GUID marks another module. If just one of them
    // differs, the record is reported as an error below and the trial goes on.
    if (strcmp(record->TypeName, ZEM_HIGHSPEEDTIMER_TYPE_NAME) != 0 && !guid) {
        printf("ERROR    trial: GetType describes the channel type \"%.79s\", not \"%s\": this is another channel "
               "module, not the HighSpeedTimer module\n", record->TypeName, ZEM_HIGHSPEEDTIMER_TYPE_NAME);
        return kTrialNotOurModule;
    }
    const bool recordOk = strcmp(record->TypeName, ZEM_HIGHSPEEDTIMER_TYPE_NAME) == 0 && guid &&
                          record->TypeNumberA == 0 && record->TypeNumberB == 1;
    printf("%s trial: GetType: \"%s\", GUID %s, numbers %d and %d\n", recordOk ? "ok      " : "ERROR   ",
           record->TypeName, guid ? ZEM_HIGHSPEEDTIMER_GUID_TEXT : "WRONG", static_cast<int>(record->TypeNumberA),
           static_cast<int>(record->TypeNumberB));
    problems += recordOk ? 0 : 1;

    Kro_Channel* channel = initDll();
    if (channel == nullptr) {
        printf("ERROR    trial: InitDLL returned no channel\n");
        return problems + 1;
    }
    // This cast checks nothing at run time; it rests on the name or the GUID having matched above.
    auto* timer = static_cast<Zem_HighSpeedTimer*>(channel);
    const double frequency = timer->GetFreqency();
    // This reading is thrown away: it starts the interval that the second GetTick measures across
    // the sleep.
    timer->GetTick();
    SleepMilliseconds(20);
    const double tick = timer->GetTick();
    // The limits are in seconds and wide on purpose: a sleep of 0.020 s may end slightly early,
    // and much later on a busy system.
    const bool highResolution = frequency > 0.0 && InRange(tick, 0.015, 5.0);
    printf("%s trial: high-resolution mode: GetTick after Sleep(20) = %.4f s, counter frequency %.0f per s\n",
           highResolution ? "ok      " : "ERROR   ", tick, frequency);
    timer->SetUseFastTimer(true);
    SleepMilliseconds(50);
    const double milliseconds = timer->GetGoodTick();
    const bool fast = InRange(milliseconds, 10.0, 5000.0);  // the tick count moves in steps of 10 to 16 ms
    printf("%s trial: fast-timer mode: GetGoodTick after Sleep(50) = %.0f ms\n", fast ? "ok      " : "ERROR   ",
           milliseconds);
    // The channel's code is in the module, so it must be deleted before RunTrial closes the
    // module.
    delete channel;
    return problems + (highResolution ? 0 : 1) + (fast ? 0 : 1);
}

}  // namespace hst_check_win32

using namespace hst_check_win32;

const char* DefaultModule() { return DefaultModulePath(); }

// Returns either 'buffer' or 'decorated' itself, so both must outlive the use of the result.
// Without dbghelp, or when it cannot undecorate the name, the decorated form is shown.
const char* Undecorate(const char* decorated, char* buffer, size_t size) {
    static UnDecorateFunction undecorate = nullptr;
    static bool looked = false;
    if (!looked) {
        // Set before the attempt, so that a failed lookup is not repeated for each name. The
        // library stays loaded because the function pointer is kept.
        looked = true;
        void* dbghelp = LoadLibraryA("dbghelp.dll");
        if (dbghelp != nullptr) {
            undecorate = reinterpret_cast<UnDecorateFunction>(GetProcAddress(dbghelp, "UnDecorateSymbolName"));
        }
    }
    if (undecorate == nullptr || undecorate(decorated, buffer, static_cast<unsigned long>(size), kUndecorateFlags) == 0) {
        return decorated;
    }
    return buffer;
}

PathKind KindOfPath(const char* path) {
    constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
    constexpr unsigned long kDirectory = 0x10;
    const unsigned long attributes = GetFileAttributesA(path);
    // Must come before the directory test: the failure value has every bit set, so a missing path
    // would otherwise pass for a folder.
    if (attributes == kInvalidFileAttributes) {
        return PathKind::kMissing;
    }
    return (attributes & kDirectory) != 0 ? PathKind::kFolder : PathKind::kFile;
}

// Returns the number of functions missing, or 1 when the library itself cannot be found.
int CheckSystemLibrary(const PeImage& module, const char* dll) {
    // GetModuleHandleA adds no reference, while LoadLibraryA does. The two handles are kept apart
    // so that only a library loaded here is freed at the end.
    void* library = GetModuleHandleA(dll);
    void* loaded = library == nullptr ? LoadLibraryA(dll) : nullptr;
    if (library == nullptr && loaded == nullptr) {
        printf("MISSING  %s, which the module imports from, is neither in the engine's folder nor on this system\n",
               dll);
        return 1;
    }
    SystemCheck check = {library != nullptr ? library : loaded, dll, 0};
    ForEachImportFrom(module, dll, CheckSystemName, &check);
    if (check.missing == 0) {
        printf("ok       system: %s (this system's) has every function the module imports from it\n", dll);
    }
    if (loaded != nullptr) {
        FreeLibrary(loaded);
    }
    return check.missing;
}

const bool kTrialRuns = true;

// Writes the engine folder's full path to 'engine', which must hold kLoadPathSize characters;
// RunTrial compares it with the folder the core library came from.
void* LoadBoundToEngine(const char* modulePath, const char* engineFolder, char* engine) {
    char module[kLoadPathSize];
    if (GetFullPathNameA(engineFolder, kLoadPathSize, engine, nullptr) == 0 ||
        GetFullPathNameA(modulePath, kLoadPathSize, module, nullptr) == 0) {
        return nullptr;
    }
    // Puts the engine's folder on the DLL search path while the module's imports are resolved; the
    // default search is restored whether or not the load succeeds.
    SetDllDirectoryA(engine);
    void* loaded = OpenModule(module);
    SetDllDirectoryA(nullptr);
    return loaded;
}

int RunTrial(const char* modulePath, const char* engineFolder) {
    char engine[kLoadPathSize];
    void* loaded = LoadBoundToEngine(modulePath, engineFolder, engine);
    if (loaded == nullptr) {
        printf("ERROR    trial: the module does not load here: %s\n", LastModuleError());
        return 1;
    }
    int problems = 0;
    // Starts empty so that the error message can tell a core library that was not found from one
    // found in the wrong folder.
    char bound[kPathSize] = "";
    char boundFolder[kPathSize] = "";
    void* core = GetModuleHandleA(kEngineLibrary);
    // The search path alone proves nothing, since a library of the same name that is already
    // loaded, or found earlier in the search, is used instead. So the loaded file's own folder is
    // compared.
    if (core == nullptr || GetModuleFileNameA(core, bound, kPathSize) == 0 || !FolderOf(bound, boundFolder) ||
        !SameFolder(boundFolder, engine)) {
        printf("ERROR    trial: the module bound to %s, not to the engine folder's %s\n",
               bound[0] != '\0' ? bound : "no core library", kEngineLibrary);
        ++problems;
    } else {
        printf("ok       trial: the module loaded with %s\n", bound);
        GetTypeFunction getType = reinterpret_cast<GetTypeFunction>(FindModuleEntry(loaded, "GetType"));
        InitDllFunction initDll = reinterpret_cast<InitDllFunction>(FindModuleEntry(loaded, "InitDLL"));
        const int tried = TryChannel(getType, initDll);
        // Passed on as it is, because it is a verdict and not a count to add to the problems. No
        // channel has been created at that point, so closing the module is enough.
        if (tried == kTrialNotOurModule) {
            CloseModule(loaded);
            return kTrialNotOurModule;
        }
        problems += tried;
    }
    CloseModule(loaded);
    if (problems == 0) {
        printf("ok       trial: channel deleted, module unloaded\n");
    }
    return problems;
}
