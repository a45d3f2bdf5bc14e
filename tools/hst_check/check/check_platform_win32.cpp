// The engine check on Windows: readable names from dbghelp, the module's kernel32 and runtime
// imports against the running system, and a trial of the module bound to the engine folder's core
// library, reached as the engine reaches a channel: the entry functions and raw slots.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "CheckPlatform.h"
#include "EngineCheck.h"
#include "HighSpeedTimerIdentity.h"
#include "HostProgram.h"
#include "Paths.h"
#include "RawChannel.h"
#include "Win32Api.h"
#include "WideText.h"

namespace hst::check {

namespace {

// UNDNAME_NO_MS_KEYWORDS | UNDNAME_NO_ACCESS_SPECIFIERS | UNDNAME_NO_MEMBER_TYPE: the C++
// declaration without __thiscall, public: or virtual.
constexpr unsigned long kUndecorateFlags = 0x0002 | 0x0080 | 0x0200;
using UnDecorateFunction = unsigned long(__stdcall*)(const char* name, char* out, unsigned long size,
                                                     unsigned long flags);
constexpr unsigned long kUndecoratedSize = 1024;

// The ChannelType record's fields that GetType writes, by their offsets in the record.
constexpr size_t kTypeNameAt = 0x00;
constexpr size_t kTypeNameRoom = 0x50;
constexpr size_t kTypeGuidAt = 0x50;
constexpr size_t kTypeNumberAAt = 0x78;
constexpr size_t kTypeNumberBAt = 0x7C;

int32_t Int32At(const unsigned char* record, size_t at) {
    int32_t value;
    std::memcpy(&value, record + at, sizeof value);
    return value;
}

bool InRange(double value, double low, double high) { return value >= low && value <= high; }

std::string Fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// Volume serial number and file index: one file's however its path is spelled.
struct FileIdentity {
    unsigned long volume;
    unsigned long indexHigh;
    unsigned long indexLow;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    void* file = CreateFileW(windows::Widen(path).c_str(), 0, win32::kFileShareAll, nullptr, win32::kOpenExisting,
                             win32::kFileFlagBackupSemantics, nullptr);
    if (file == win32::kInvalidHandle) {
        return std::nullopt;
    }
    Win32FileInformation information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return FileIdentity{information.volumeSerialNumber, information.indexHigh, information.indexLow};
}

class Win32Platform final : public CheckPlatform {
public:
    char Separator() const override { return '\\'; }

    PathKind KindOf(const std::string& path) const override {
        const unsigned long attributes = GetFileAttributesW(windows::Widen(path).c_str());
        if (attributes == win32::kInvalidFileAttributes) {
            return PathKind::kMissing;
        }
        return (attributes & win32::kFileAttributeDirectory) != 0 ? PathKind::kFolder : PathKind::kFile;
    }

    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override {
        std::ifstream file(std::filesystem::path(windows::Widen(path)), std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) {
            return std::nullopt;
        }
        return bytes;
    }

    std::optional<std::string> Undecorate(std::string_view decorated) const override {
        static const UnDecorateFunction undecorate = [] {
            void* dbghelp = LoadLibraryA("dbghelp.dll");
            return dbghelp == nullptr
                       ? nullptr
                       : reinterpret_cast<UnDecorateFunction>(GetProcAddress(dbghelp, "UnDecorateSymbolName"));
        }();
        if (undecorate == nullptr) {
            return std::nullopt;
        }
        std::string out(kUndecoratedSize, '\0');
        const std::string name(decorated);
        const unsigned long length = undecorate(name.c_str(), out.data(), kUndecoratedSize, kUndecorateFlags);
        if (length == 0) {
            return std::nullopt;
        }
        out.resize(std::strlen(out.c_str()));
        return out;
    }

    int CheckSystemLibrary(const pe::Image& module, std::string_view dll, Report& report) const override {
        const std::string name(dll);
        void* library = GetModuleHandleA(name.c_str());
        void* loaded = library == nullptr ? LoadLibraryA(name.c_str()) : nullptr;
        if (library == nullptr && loaded == nullptr) {
            report.Add({Tag::kMissing, "", name + ", which the module imports from, is neither in the engine's folder "
                                                  "nor on this system"});
            return 1;
        }
        int missing = 0;
        ForEachImportFrom(module, dll, [&](std::string_view function) {
            if (GetProcAddress(library != nullptr ? library : loaded, std::string(function).c_str()) == nullptr) {
                report.Add({Tag::kMissing, "", name + " has no " + std::string(function) + ", which the module imports"});
                ++missing;
            }
            return true;
        }, report);
        if (missing == 0) {
            report.Add({Tag::kOk, "system", name + " (this system's) has every function the module imports from it"});
        }
        if (loaded != nullptr) {
            FreeLibrary(loaded);
        }
        return missing;
    }

    // From the system folder, as the loader takes a known system library; a 32-bit program is
    // shown the 32-bit libraries there.
    std::optional<std::vector<uint8_t>> ReadSystemLibrary(std::string_view name) const override {
        std::wstring folder(kLoadPathSize, L'\0');
        folder.resize(GetSystemDirectoryW(folder.data(), kLoadPathSize));
        if (folder.empty() || name.find_first_of("/\\:") != std::string_view::npos) {
            return std::nullopt;
        }
        const std::string path = JoinPath(windows::Narrow(folder), name, '\\');
        return KindOf(path) == PathKind::kFile ? Read(path) : std::nullopt;
    }
    bool HasSystemLibraries() const override { return true; }

    bool TrialRuns() const override { return true; }

    TrialResult RunTrial(const std::string& modulePath, const std::string& engineFolder, Report& report) const override {
        std::wstring wideEngine(kLoadPathSize, L'\0');
        ModuleHandle loaded = LoadBoundToEngineW(windows::Widen(modulePath).c_str(), windows::Widen(engineFolder).c_str(),
                                                 wideEngine.data());
        wideEngine.resize(std::wcslen(wideEngine.c_str()));
        const std::string engine = windows::Narrow(wideEngine);
        if (loaded == nullptr) {
            report.Add({Tag::kError, "trial", std::string("the module does not load here: ") + LastModuleError()});
            return TrialResult::kFailed;
        }
        int problems = 0;
        void* core = GetModuleHandleA(std::string(kEngineLibrary).c_str());
        std::wstring wideBound(core == nullptr ? 0 : kLoadPathSize, L'\0');
        wideBound.resize(core == nullptr ? 0 : GetModuleFileNameW(core, wideBound.data(), kLoadPathSize));
        const std::string bound = windows::Narrow(wideBound);
        // One folder however it is spelled (\\?\, /, case, .., short names): by its identity.
        const std::optional<std::string> boundFolder = bound.empty() ? std::nullopt : std::optional(FolderOf(bound));
        TrialResult result = TrialResult::kPassed;
        if (!boundFolder || !SameFile(*boundFolder, engine)) {
            report.Add({Tag::kError, "trial", "the module bound to " + (bound.empty() ? std::string("no core library") : bound) +
                                                  ", not to the engine folder's " + std::string(kEngineLibrary)});
            ++problems;
        } else {
            report.Add({Tag::kOk, "trial", "the module loaded with " + bound});
            auto getType = reinterpret_cast<EntryFunction>(FindModuleEntry(loaded, "GetType"));
            auto initDll = reinterpret_cast<EntryFunction>(FindModuleEntry(loaded, "InitDLL"));
            const int tried = TryChannel(getType, initDll, report);
            if (tried < 0) {
                result = TrialResult::kNotOurModule;
            }
            problems += tried > 0 ? tried : 0;
        }
        CloseModule(loaded);
        if (result == TrialResult::kNotOurModule) {
            return result;
        }
        if (problems == 0) {
            report.Add({Tag::kOk, "trial", "channel deleted, module unloaded"});
            return TrialResult::kPassed;
        }
        return TrialResult::kFailed;
    }

    bool SameFile(const std::string& a, const std::string& b) const override {
        const std::optional<FileIdentity> first = IdentityOf(a);
        const std::optional<FileIdentity> second = IdentityOf(b);
        return first && second && *first == *second;
    }

    // Beside the program, or in ..\bin\ as the release archive lays it out.
    std::optional<std::string> DefaultModule() const override {
        std::wstring program(32768, L'\0');
        const unsigned long length = GetModuleFileNameW(nullptr, program.data(), static_cast<unsigned long>(program.size()));
        if (length == 0 || length >= program.size()) {
            return std::string(ZEM_HIGHSPEEDTIMER_MODULE_FILE);
        }
        program.resize(length);
        const std::string folder = FolderOf(windows::Narrow(program));
        for (const std::string& candidate : {JoinPath(folder, ZEM_HIGHSPEEDTIMER_MODULE_FILE, '\\'),
                                            JoinPath(folder, std::string("..\\bin\\") + ZEM_HIGHSPEEDTIMER_MODULE_FILE, '\\')}) {
            if (KindOf(candidate) == PathKind::kFile) {
                return candidate;
            }
        }
        return std::string(ZEM_HIGHSPEEDTIMER_MODULE_FILE);
    }

private:
    // Readings on the real clocks, checked for sanity only. The problems found, or -1 when GetType
    // describes another channel type.
    static int TryChannel(EntryFunction getType, EntryFunction initDll, Report& report) {
        const auto* record = static_cast<const unsigned char*>(getType());
        static const unsigned char kGuid[16] = ZEM_HIGHSPEEDTIMER_GUID_BYTES;
        const std::string typeName(reinterpret_cast<const char*>(record + kTypeNameAt),
                                   strnlen(reinterpret_cast<const char*>(record + kTypeNameAt), kTypeNameRoom - 1));
        const bool guid = std::memcmp(record + kTypeGuidAt, kGuid, sizeof kGuid) == 0;
        const bool name = typeName == ZEM_HIGHSPEEDTIMER_TYPE_NAME;
        if (!name && !guid) {
            report.Add({Tag::kError, "trial", "GetType describes the channel type \"" + typeName + "\", not \"" +
                                                  ZEM_HIGHSPEEDTIMER_TYPE_NAME +
                                                  "\": this is another channel module, not the HighSpeedTimer module"});
            return -1;
        }
        const int32_t numberA = Int32At(record, kTypeNumberAAt);
        const int32_t numberB = Int32At(record, kTypeNumberBAt);
        const bool recordOk = name && guid && numberA == 0 && numberB == 1;
        report.Add({recordOk ? Tag::kOk : Tag::kError, "trial",
                    "GetType: \"" + typeName + "\", GUID " + (guid ? ZEM_HIGHSPEEDTIMER_GUID_TEXT : "WRONG") +
                        ", numbers " + std::to_string(numberA) + " and " + std::to_string(numberB)});
        int problems = recordOk ? 0 : 1;

        void* self = initDll();
        if (self == nullptr) {
            report.Add({Tag::kError, "trial", "InitDLL returned no channel"});
            return problems + 1;
        }
        const RawChannel channel{self};
        const double frequency = channel.Call(kGetFreqency);
        channel.Call(kGetTick);
        SleepMilliseconds(20);
        const double tick = channel.Call(kGetTick);
        const bool highResolution = frequency > 0.0 && InRange(tick, 0.015, 5.0);
        report.Add({highResolution ? Tag::kOk : Tag::kError, "trial",
                    "high-resolution mode: GetTick after Sleep(20) = " + Fixed(tick, 4) + " s, counter frequency " +
                        Fixed(frequency, 0) + " per s"});
        channel.SetFast(true);
        SleepMilliseconds(50);
        const double milliseconds = channel.Call(kGetGoodTick);
        const bool fast = InRange(milliseconds, 10.0, 5000.0);  // the tick count moves in steps of 10 to 16 ms
        report.Add({fast ? Tag::kOk : Tag::kError, "trial",
                    "fast-timer mode: GetGoodTick after Sleep(50) = " + Fixed(milliseconds, 0) + " ms"});
        channel.Delete();
        return problems + (highResolution ? 0 : 1) + (fast ? 0 : 1);
    }
};

}  // namespace

std::unique_ptr<CheckPlatform> MakeSystemPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace hst::check
