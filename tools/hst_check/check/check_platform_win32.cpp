// The engine check on Windows: readable names from dbghelp, the module's kernel32 and runtime
// imports against the running system, and a trial of the module bound to the engine folder's core
// library in a process of its own (trial_child_win32.cpp), watched with a time limit; this process
// never runs the module's or the engine library's code.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "WindowsHeaders.h"

#include "CheckPlatform.h"
#include "EngineCheck.h"
#include "HostProgram.h"
#include "Paths.h"
#include "TrialRecord.h"
#include "TrialWatch.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "FileIdentity.h"
#include "WideText.h"

namespace hst::check {

namespace {

// UNDNAME_NO_MS_KEYWORDS | UNDNAME_NO_ACCESS_SPECIFIERS | UNDNAME_NO_MEMBER_TYPE: the C++
// declaration without __thiscall, public: or virtual.
constexpr unsigned long kUndecorateFlags = 0x0002 | 0x0080 | 0x0200;
using UnDecorateFunction = unsigned long(__stdcall*)(const char* name, char* out, unsigned long size,
                                                     unsigned long flags);
constexpr unsigned long kUndecoratedSize = 1024;

class Win32Platform final : public Files,
                            public Undecorator,
                            public SystemLibraries,
                            public Trial,
                            public SystemPlatform {
public:
    CheckPlatform Seams() const override { return {*this, this, this, this}; }

    char Separator() const override { return '\\'; }

    PathKind KindOf(const std::string& path) const override {
        const unsigned long attributes = GetFileAttributesW(windows::Widen(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return PathKind::kMissing;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kFolder : PathKind::kFile;
    }

    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override {
        return ReadBytes(std::filesystem::path(windows::Widen(path)));
    }

    // The trailing spaces and dots that GetFullPathNameW drops, dropped; the rest as written.
    std::string FolderAsOpened(const std::string& folder) const override {
        std::wstring full(kLoadPathSize, L'\0');
        const unsigned long length = GetFullPathNameW(windows::Widen(folder).c_str(), kLoadPathSize, full.data(), nullptr);
        if (length == 0 || length >= kLoadPathSize) {
            return folder;
        }
        full.resize(length);
        return LastPartAsResolved(folder, windows::Narrow(full));
    }

    static bool IsApiSetName(std::string_view name) {
        const auto startsWith = [&](std::string_view prefix) {
            return name.size() >= prefix.size() && SameModuleName(name.substr(0, prefix.size()), prefix);
        };
        return startsWith("api-ms-") || startsWith("ext-ms-");
    }

    // The file of the library that hosts the API set 'name' here: what its load gives.
    static std::optional<std::string> ApiSetHost(std::string_view name) {
        HMODULE library = LoadLibraryW(windows::Widen(std::string(name)).c_str());
        if (library == nullptr) {
            return std::nullopt;
        }
        std::wstring path(kLoadPathSize, L'\0');
        const unsigned long length = GetModuleFileNameW(library, path.data(), kLoadPathSize);
        FreeLibrary(library);
        if (length == 0 || length >= kLoadPathSize) {
            return std::nullopt;
        }
        path.resize(length);
        return windows::Narrow(path);
    }

    std::optional<std::string> Undecorate(std::string_view decorated) const override {
        static const UnDecorateFunction undecorate = [] {
            HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
            return dbghelp == nullptr
                       ? nullptr
                       : reinterpret_cast<UnDecorateFunction>(
                             reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "UnDecorateSymbolName")));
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
        HMODULE library = GetModuleHandleA(name.c_str());
        HMODULE loaded = library == nullptr ? LoadLibraryA(name.c_str()) : nullptr;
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
        // An API set (api-ms-win-*, ext-ms-*) is a name the loader maps to the library that hosts
        // it: the system's loader is asked, and that library read.
        if (IsApiSetName(name)) {
            if (const std::optional<std::string> host = ApiSetHost(name)) {
                return Read(*host);
            }
        }
        const std::string path = JoinPath(windows::Narrow(folder), name, '\\');
        return KindOf(path) == PathKind::kFile ? Read(path) : std::nullopt;
    }

    TrialResult RunTrial(const std::string& modulePath, const std::string& engineFolder, Report& report) const override {
        const std::optional<std::string> self = windows::ProgramPath();
        std::optional<windows::Pipe> records = windows::MakePipe(1 << 16);
        // Whatever the module prints goes nowhere: the findings come over the pipe alone.
        const windows::OwnedHandle nothing = windows::Nowhere();
        if (!self || !records || !nothing) {
            return NotStarted(report, windows::LastError());
        }
        const std::string command = windows::CommandLineArgument(*self) + " --trial-child " +
                                    windows::CommandLineArgument(modulePath) + " " +
                                    windows::CommandLineArgument(engineFolder) + " " +
                                    windows::HandleArgument(records->write.get());
        const std::array<void*, 1> inherited = {records->write.get()};
        const std::optional<windows::ChildProcess> child =
            windows::ChildProcess::Start(command, {nothing.get(), nothing.get(), nothing.get()}, inherited);
        const uint32_t error = windows::LastError();
        records->write.reset();
        if (!child) {
            return NotStarted(report, error);
        }
        TrialWatch watch(report, [this](const std::string& file, uint32_t rva) { return ExportNear(file, rva); });
        return watch.Finish(Watch(*child, records->read.get(), watch));
    }

    bool SameFile(const std::string& a, const std::string& b) const override { return windows::SameFile(a, b); }

    // Beside the program, or in ..\bin\ as the release archive lays it out.
    std::optional<std::string> DefaultModule() const override {
        const std::optional<std::string> program = windows::ProgramPath();
        if (!program) {
            return std::string(ZEM_HIGHSPEEDTIMER_MODULE_FILE);
        }
        const std::string folder = FolderOf(*program);
        for (const std::string& candidate : {JoinPath(folder, ZEM_HIGHSPEEDTIMER_MODULE_FILE, '\\'),
                                            JoinPath(folder, std::string("..\\bin\\") + ZEM_HIGHSPEEDTIMER_MODULE_FILE, '\\')}) {
            if (KindOf(candidate) == PathKind::kFile) {
                return candidate;
            }
        }
        return std::string(ZEM_HIGHSPEEDTIMER_MODULE_FILE);
    }

private:
    static TrialResult NotStarted(Report& report, uint32_t error) {
        report.Add({Tag::kError, "trial", "the trial's own process could not be started (Windows error " +
                                              std::to_string(error) + "): run hst_check again"});
        return TrialResult::kNotStarted;
    }

    // The child's records as they come, until it ends or sends nothing for the limit: the pipe is
    // polled, so that a child that hangs is seen.
    static ChildEnd Watch(const windows::ChildProcess& child, void* records, TrialWatch& watch) {
        ChildEnd end;
        LineSplitter lines;
        end.hung = child.Watch(records, kTrialSilenceLimitSeconds * 1000u, [&](std::string_view bytes) {
            for (const std::string& line : lines.Feed(bytes)) {
                watch.Take(line);
            }
        });
        // A child that has not ended has no status yet: STILL_ACTIVE is no exit status.
        end.status = child.ExitStatus().value_or(0);
        return end;
    }

    // The readable name of the export nearest below 'rva' in the image file 'file'.
    std::optional<std::string> ExportNear(const std::string& file, uint32_t rva) const {
        const std::optional<std::vector<uint8_t>> bytes = Read(file);
        pe::Image image;
        if (!bytes || image.Open(*bytes) != pe::Status::kOk) {
            return std::nullopt;
        }
        const std::optional<std::string> decorated = NearestExportBelow(image, rva);
        if (!decorated) {
            return std::nullopt;
        }
        return Undecorate(*decorated).value_or(*decorated);
    }
};

}  // namespace

std::unique_ptr<SystemPlatform> MakeSystemPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace hst::check
