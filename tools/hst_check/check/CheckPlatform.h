// What the engine check does differently on Windows and elsewhere, as four small seams so that the
// check's steps run the same on images in memory, each test double giving only the one it stands
// in for: the files (every system), readable names (Windows' undecorator), the running system's
// own libraries and the trial (Windows only). Elsewhere the check compares the files only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Findings.h"
#include "PeImage.h"

namespace hst::check {

enum class PathKind { kMissing, kFile, kFolder };

// How a trial ended.
enum class TrialResult {
    kPassed,
    kFailed,
    kNotRun,        // the system cannot load the module
    kNotStarted,    // the trial's own process could not be run or did not answer as it should
};

// The files and folders the user names, as this system opens them.
class Files {
public:
    virtual ~Files() = default;

    // The separator of the paths this system's users write.
    virtual char Separator() const = 0;
    virtual PathKind KindOf(const std::string& path) const = 0;
    // The whole file, or nothing when it cannot be read.
    virtual std::optional<std::vector<uint8_t>> Read(const std::string& path) const = 0;
    // The file 'name' in 'folder' as Windows finds it, whatever the case of either: the path of the
    // file, or nothing when there is none. Windows' own file systems ignore case already.
    virtual std::optional<std::string> FindInFolder(const std::string& folder, std::string_view name) const;
    // 'folder' as the system opens it, for joining a file's name to: on Windows without the spaces
    // and dots that end its last part (Windows drops them, "C:\Engine. " opens C:\Engine, but
    // keeps them in "C:\Engine. \Velkor.dll"); elsewhere as it is.
    virtual std::string FolderAsOpened(const std::string& folder) const { return folder; }
    // Whether two paths name one file (however spelled, through whatever links), by the file's
    // identity; false when either cannot be opened.
    virtual bool SameFile(const std::string& a, const std::string& b) const = 0;
    // The module checked when none is named: on Windows the one beside the program or in
    // ..\bin\; elsewhere none, since the module beside a native build is not the Windows one.
    virtual std::optional<std::string> DefaultModule() const = 0;
};

// Readable forms of decorated names (Windows' dbghelp.dll).
class Undecorator {
public:
    virtual ~Undecorator() = default;
    // A readable form of a decorated name, or nothing where there is none.
    virtual std::optional<std::string> Undecorate(std::string_view decorated) const = 0;
};

// The running Windows system's own libraries.
class SystemLibraries {
public:
    virtual ~SystemLibraries() = default;
    // Checks what the module imports from 'dll' (kernel32.dll, or its runtime DLL when the engine's
    // folder ships none) against the running system's. Reports its findings; returns the problems.
    virtual int CheckSystemLibrary(const pe::Image& module, std::string_view dll, Report& report) const = 0;
    // The bytes of the system's own library 'name' (from its system folder), for what an engine
    // library forwards to it; nothing when the system has none.
    virtual std::optional<std::vector<uint8_t>> ReadSystemLibrary(std::string_view name) const = 0;
};

// The module tried against the engine's library.
class Trial {
public:
    virtual ~Trial() = default;
    // Loads the module so that it binds to the engine folder's core library, makes a channel and
    // takes readings, in a process of its own, so that whatever the module or the engine's library
    // does (crash, hang, end the process) becomes a finding. Reports its findings.
    virtual TrialResult RunTrial(const std::string& modulePath, const std::string& engineFolder,
                                 Report& report) const = 0;
};

// The seams one check runs on: the files always; each of the others where this system has it
// (nothing: names are shown decorated, the module's system imports and what the engine's
// libraries forward to Windows' own are left to a check on Windows, the trial is not run).
struct CheckPlatform {
    const Files& files;
    const Undecorator* names = nullptr;
    const SystemLibraries* system = nullptr;
    const Trial* trial = nullptr;
};

// This system's seams, and what holds them.
class SystemPlatform {
public:
    virtual ~SystemPlatform() = default;
    virtual CheckPlatform Seams() const = 0;
};
std::unique_ptr<SystemPlatform> MakeSystemPlatform();

}  // namespace hst::check
