#include "ClockImports.h"

#include <algorithm>
#include <array>

namespace hst::compare {
namespace {

constexpr std::array<std::string_view, 3> kScriptedClocks = {"QueryPerformanceCounter", "QueryPerformanceFrequency",
                                                            "GetTickCount"};

// Other ways to read the time (the C and C++ runtimes' among them), and ways to find one at run time.
constexpr std::array<std::string_view, 40> kOtherClocks = {
    "timeGetTime", "timeGetSystemTime", "GetTickCount64", "QueryUnbiasedInterruptTime",
    "QueryUnbiasedInterruptTimePrecise", "QueryInterruptTime", "QueryInterruptTimePrecise",
    "GetSystemTimeAsFileTime", "GetSystemTimePreciseAsFileTime", "GetSystemTime", "GetLocalTime",
    "NtQueryPerformanceCounter", "RtlQueryPerformanceCounter", "RtlQueryPerformanceFrequency",
    "NtQuerySystemTime", "NtGetTickCount", "RtlGetSystemTimePrecise", "GetProcessTimes", "GetThreadTimes",
    "QueryThreadCycleTime", "QueryProcessCycleTime", "clock", "time", "_time32", "_time64", "_ftime",
    "_ftime32", "_ftime64", "_Query_perf_counter", "_Query_perf_frequency", "_Xtime_get_ticks", "GetSystemTimes",
    "NtQuerySystemInformation", "NtQueryTimerResolution", "GetProcAddress", "GetProcAddressForCaller",
    "LdrGetProcedureAddress", "LdrGetProcedureAddressEx", "LdrGetProcedureAddressForCaller",
};

// The API sets whose functions Windows resolves to kernel32.dll's clock functions (through
// kernelbase.dll); the name's version ("l1-1-0", "l1-2-1") does not matter.
constexpr std::array<std::string_view, 2> kClockApiSets = {"api-ms-win-core-profile-l1-", "api-ms-win-core-sysinfo-l1-"};

// As Windows compares module names: ASCII letters without regard to case.
bool SameDllName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool StartsWithName(std::string_view name, std::string_view start) {
    return name.size() >= start.size() && SameDllName(name.substr(0, start.size()), start);
}

// "l1-1-0": a level, then the version's numbers, each after a hyphen.
bool IsApiSetVersion(std::string_view version) {
    if (version.size() < 2 || (version[0] != 'l' && version[0] != 'L')) {
        return false;
    }
    return std::ranges::all_of(version.substr(1), [](char c) { return (c >= '0' && c <= '9') || c == '-'; }) &&
           version.back() != '-';
}

}  // namespace

bool IsScriptedClock(std::string_view function) {
    return std::ranges::find(kScriptedClocks, function) != kScriptedClocks.end();
}

bool IsClockLibrary(std::string_view dll) {
    if (dll.size() > 4 && SameDllName(dll.substr(dll.size() - 4), ".dll")) {
        dll.remove_suffix(4);
    }
    if (SameDllName(dll, "kernel32") || SameDllName(dll, "kernelbase")) {
        return true;
    }
    return std::ranges::any_of(kClockApiSets, [&](std::string_view set) {
        // The set's name up to its level ("api-ms-win-core-profile-"), then its version.
        const std::string_view named = set.substr(0, set.size() - 3);
        return StartsWithName(dll, set) && IsApiSetVersion(dll.substr(named.size()));
    });
}

bool IsScriptedImport(const Import& import) {
    return !import.byOrdinal && IsScriptedClock(import.name) && IsClockLibrary(import.dll);
}

std::optional<std::string> UnscriptableImport(std::span<const Import> imports) {
    for (const Import& import : imports) {
        if (import.byOrdinal) {
            if (IsClockLibrary(import.dll)) {
                return import.dll + " by ordinal " + std::to_string(import.ordinal);
            }
        } else if (std::ranges::find(kOtherClocks, import.name) != kOtherClocks.end() ||
                   (IsScriptedClock(import.name) && !IsClockLibrary(import.dll))) {
            return import.dll + "!" + import.name;
        }
    }
    return std::nullopt;
}

bool CheckClockImports(const ModuleImports& module, std::string_view which, Report& report) {
    const std::string name(which);
    if (module.read == ModuleImports::Read::kFileUnreadable) {
        report.Add({Tag::kError, "compare", "cannot read " + name + ", " + module.path});
        return false;
    }
    // The imports read before a fault in the table still count.
    if (const std::optional<std::string> why = UnscriptableImport(module.imports)) {
        report.Add({Tag::kError, "compare", "cannot script the clock of " + name + ": it imports " + *why});
        return false;
    }
    if (module.read == ModuleImports::Read::kTableUnreadable) {
        report.Add({Tag::kError, "compare", "cannot script the clock of " + name + ": its import table cannot be read"});
        return false;
    }
    return true;
}

}  // namespace hst::compare
