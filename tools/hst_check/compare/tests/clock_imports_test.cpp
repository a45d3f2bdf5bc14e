// Which imports keep a module's clock from being scripted, and what the check says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClockImports.h"

namespace hst::compare {
namespace {

using ::testing::ElementsAre;

// An import is judged by library and function name together. No value means that it does not keep
// the clock from being scripted, which covers both scripted clock functions and functions that
// read no clock; otherwise the text names the import.
TEST(ClockImports, OtherClocksOtherLibrariesAndOrdinalsOfClockLibrariesCannotBeScripted) {
    struct Case {
        Import import;
        // The exact text, with the library spelled as in the import: Kernel32.DLL is recognised
        // whatever its case and reported unchanged.
        std::optional<std::string> why;
    };
    // Near misses stand beside the matches. QueryPerformanceCounterX is not the clock's name, so
    // it passes; the profile API set is accepted as l1-1-0 but not as l2-1-0 or l1-x. An ordinal
    // hides which function is meant, so it is refused from a clock library.
    const Case cases[] = {
        {{"KERNEL32.dll", "QueryPerformanceCounter"}, std::nullopt},
        {{"kernel32.dll", "GetTickCount"}, std::nullopt},
        {{"msvcrt.dll", "", true, 12}, std::nullopt},  // an ordinal of another library reads no clock
        {{"winmm.dll", "timeGetTime"}, "winmm.dll!timeGetTime"},
        {{"kernel32.dll", "GetTickCount64"}, "kernel32.dll!GetTickCount64"},
        {{"kernel32.dll", "GetProcAddress"}, "kernel32.dll!GetProcAddress"},
        {{"msvcrt.dll", "_time64"}, "msvcrt.dll!_time64"},
        {{"Kernel32.DLL", "", true, 5}, "Kernel32.DLL by ordinal 5"},
        {{"kernel32.dll", "QueryPerformanceCounterX"}, std::nullopt},
        // Through the libraries Windows resolves to kernel32.dll's own: scripted there too.
        {{"KernelBase.dll", "QueryPerformanceFrequency"}, std::nullopt},
        {{"api-ms-win-core-profile-l1-1-0.dll", "QueryPerformanceCounter"}, std::nullopt},
        {{"API-MS-WIN-CORE-SYSINFO-L1-2-1.DLL", "GetTickCount"}, std::nullopt},
        {{"api-ms-win-core-sysinfo-l1-1-0", "GetTickCount"}, std::nullopt},
        // The clock's names from a library the child does not script, or an ordinal of one it does.
        {{"ntdll.dll", "QueryPerformanceCounter"}, "ntdll.dll!QueryPerformanceCounter"},
        {{"api-ms-win-core-profile-l2-1-0.dll", "QueryPerformanceCounter"},
         "api-ms-win-core-profile-l2-1-0.dll!QueryPerformanceCounter"},
        {{"api-ms-win-core-profile-l1-x.dll", "QueryPerformanceCounter"}, "api-ms-win-core-profile-l1-x.dll!QueryPerformanceCounter"},
        {{"timer-shim.dll", "GetTickCount"}, "timer-shim.dll!GetTickCount"},
        {{"api-ms-win-core-sysinfo-l1-1-0.dll", "", true, 3}, "api-ms-win-core-sysinfo-l1-1-0.dll by ordinal 3"},
        {{"kernelbase.dll", "", true, 7}, "kernelbase.dll by ordinal 7"},
        // Other clocks, whatever the library; a run-time lookup of one through an API set.
        {{"api-ms-win-core-sysinfo-l1-2-0.dll", "GetSystemTimePreciseAsFileTime"},
         "api-ms-win-core-sysinfo-l1-2-0.dll!GetSystemTimePreciseAsFileTime"},
        {{"msvcp140.dll", "_Query_perf_counter"}, "msvcp140.dll!_Query_perf_counter"},
        {{"api-ms-win-core-libraryloader-l1-2-0.dll", "GetProcAddress"},
         "api-ms-win-core-libraryloader-l1-2-0.dll!GetProcAddress"},
    };
    for (const Case& c : cases) {
        // ExitProcess comes first and is harmless to the clock, so the function has to look past
        // the first import to find the one under test.
        const std::vector<Import> imports = {{"kernel32.dll", "ExitProcess"}, c.import};
        EXPECT_EQ(UnscriptableImport(imports), c.why) << c.import.dll << "!" << c.import.name;
    }
}

// The counterpart of the test above: here true means that the import itself is replaced. False
// alone does not stop a comparison, as GetSystemInfo reads no scripted clock, whereas
// QueryPerformanceCounter from ntdll.dll is false here and named as an obstacle above.
TEST(ClockImports, TheChildScriptsTheClockNamesFromEveryLibraryThatResolvesToKernel32) {
    struct Case {
        Import import;
        bool scripted;
    };
    // Both halves must match: GetTickCount from the synch API set fails by its library,
    // GetSystemInfo from the sysinfo set by its name, and an ordinal has no name to match.
    const Case cases[] = {
        {{"kernel32.dll", "GetTickCount"}, true},
        {{"api-ms-win-core-profile-l1-1-0.dll", "QueryPerformanceFrequency"}, true},
        {{"api-ms-win-core-sysinfo-l1-1-0.dll", "GetTickCount"}, true},
        {{"api-ms-win-core-sysinfo-l1-1-0.dll", "GetSystemInfo"}, false},
        {{"api-ms-win-core-sysinfo-l1-1-0.dll", "", true, 1}, false},
        {{"ntdll.dll", "QueryPerformanceCounter"}, false},
        {{"api-ms-win-core-synch-l1-1-0.dll", "GetTickCount"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsScriptedImport(c.import), c.scripted) << c.import.dll << "!" << c.import.name;
    }
}

// Covers the wording and the return value together: true with an empty report, or false with one
// error line.
TEST(ClockImports, TheCheckSaysWhatKeepsTheClockFromBeingScripted) {
    struct Case {
        ModuleImports module;
        std::optional<std::string> error;
    };
    // An unreadable file is reported with its path, while the other errors name the module only by
    // the description passed in, here "the other module".
    const Case cases[] = {
        {{"m.dll", ModuleImports::Read::kRead, {{"kernel32.dll", "QueryPerformanceCounter"}}}, std::nullopt},
        {{"C:\\old\\m.dll", ModuleImports::Read::kFileUnreadable, {}}, "cannot read the other module, C:\\old\\m.dll"},
        {{"m.dll", ModuleImports::Read::kTableUnreadable, {}},
         "cannot script the clock of the other module: its import table cannot be read"},
        // Read before the fault: what it names is the reason.
        {{"m.dll", ModuleImports::Read::kTableUnreadable, {{"winmm.dll", "timeGetTime"}}},
         "cannot script the clock of the other module: it imports winmm.dll!timeGetTime"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so that the lines checked below come from this call alone.
        KeptReport report;
        EXPECT_EQ(CheckClockImports(c.module, "the other module", report), !c.error);
        if (c.error) {
            // Matches the whole list, so a second line would fail the test: a named import
            // replaces the message about the unreadable table and does not join it.
            EXPECT_THAT(report.lines, ElementsAre(*c.error));
            EXPECT_EQ(report.findings[0].tag, Tag::kError);
            EXPECT_EQ(report.findings[0].area, "compare");
        } else {
            EXPECT_TRUE(report.lines.empty());
        }
    }
}

}  // namespace
}  // namespace hst::compare
