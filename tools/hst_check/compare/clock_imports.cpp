#include "ClockImports.h"

#include <algorithm>
#include <array>

namespace hst::compare {
namespace {

// Other ways to read the time, and ways to find one at run time.
constexpr std::array<std::string_view, 30> kOtherClocks = {
    "timeGetTime", "timeGetSystemTime", "GetTickCount64", "QueryUnbiasedInterruptTime",
    "QueryUnbiasedInterruptTimePrecise", "QueryInterruptTime", "QueryInterruptTimePrecise",
    "GetSystemTimeAsFileTime", "GetSystemTimePreciseAsFileTime", "GetSystemTime", "GetLocalTime",
    "NtQueryPerformanceCounter", "RtlQueryPerformanceCounter", "RtlQueryPerformanceFrequency",
    "NtQuerySystemTime", "NtGetTickCount", "RtlGetSystemTimePrecise", "GetProcessTimes", "GetThreadTimes",
    "QueryThreadCycleTime", "QueryProcessCycleTime", "clock", "time", "_time32", "_time64", "_ftime",
    "_ftime32", "_ftime64", "GetProcAddress", "LdrGetProcedureAddress",
};

// As Windows compares module names: ASCII letters without regard to case.
bool SameDllName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> UnscriptableImport(std::span<const Import> imports) {
    for (const Import& import : imports) {
        if (import.byOrdinal) {
            if (SameDllName(import.dll, "kernel32.dll")) {
                return import.dll + " by ordinal " + std::to_string(import.ordinal);
            }
        } else if (std::ranges::find(kOtherClocks, import.name) != kOtherClocks.end()) {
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
