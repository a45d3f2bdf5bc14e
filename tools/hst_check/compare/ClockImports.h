// Whether a module's clock can be played: the session child scripts QueryPerformanceCounter,
// QueryPerformanceFrequency and GetTickCount through the module's imports of them by name from
// kernel32.dll, so a module that imports another way to read the time (or to find one at run
// time, GetProcAddress), or kernel32.dll's functions by ordinal, cannot be compared.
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

// The import that keeps the clock from being scripted ("winmm.dll!timeGetTime", "kernel32.dll by
// ordinal 5"), or nullopt when the clock can be scripted.
std::optional<std::string> UnscriptableImport(std::span<const Import> imports);

// The check for one module ('which': "this module", "the other module"), said to 'report' when it
// fails; false then.
bool CheckClockImports(const ModuleImports& module, std::string_view which, Report& report);

}  // namespace hst::compare
