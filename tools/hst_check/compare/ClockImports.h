// Whether a module's clock can be played: the session child scripts QueryPerformanceCounter,
// QueryPerformanceFrequency and GetTickCount through the module's imports of them by name from
// any library that resolves to kernel32.dll's own (kernel32.dll, kernelbase.dll, the API sets
// Windows maps to them). A module that imports those names from another library, another way to
// read the time (or to find one at run time, GetProcAddress), or a clock library's functions by
// ordinal, cannot be compared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Findings.h"

namespace hst::compare {

// One entry of a module's import table, as any PE reader gives it.
struct Import {
    std::string dll;
    std::string name;  // empty for an import by ordinal
    bool byOrdinal = false;
    uint16_t ordinal = 0;
};

// A module's imports as read from its file: all of them, or those before a fault in the table.
struct ModuleImports {
    enum class Read : uint8_t { kRead, kFileUnreadable, kTableUnreadable };
    std::string path;
    Read read = Read::kRead;
    std::vector<Import> imports;
};

// The three functions the session child answers itself.
bool IsScriptedClock(std::string_view function);
// Whether an import from 'dll' reaches kernel32.dll's clock functions: kernel32.dll, kernelbase.dll
// and the API sets that hold them (api-ms-win-core-profile-l1-*, api-ms-win-core-sysinfo-l1-*,
// any version), without regard to case, with or without ".dll".
bool IsClockLibrary(std::string_view dll);
// Whether the session child replaces this import with its scripted clock.
bool IsScriptedImport(const Import& import);

// The import that keeps the clock from being scripted ("winmm.dll!timeGetTime", "kernel32.dll by
// ordinal 5"), or nullopt when the clock can be scripted.
std::optional<std::string> UnscriptableImport(std::span<const Import> imports);

// The check for one module ('which': "this module", "the other module"), said to 'report' when it
// fails; false then.
bool CheckClockImports(const ModuleImports& module, std::string_view which, Report& report);

}  // namespace hst::compare
