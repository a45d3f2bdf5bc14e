// Which imports keep a module's clock from being scripted, and what the check says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClockImports.h"

namespace hst::compare {
namespace {

using ::testing::ElementsAre;

TEST(ClockImports, OtherClocksAndOrdinalsOfKernel32CannotBeScripted) {
    struct Case {
        Import import;
        std::optional<std::string> why;
    };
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
    };
    for (const Case& c : cases) {
        const std::vector<Import> imports = {{"kernel32.dll", "ExitProcess"}, c.import};
        EXPECT_EQ(UnscriptableImport(imports), c.why) << c.import.dll << "!" << c.import.name;
    }
}

TEST(ClockImports, TheCheckSaysWhatKeepsTheClockFromBeingScripted) {
    struct Case {
        ModuleImports module;
        std::optional<std::string> error;
    };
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
        KeptReport report;
        EXPECT_EQ(CheckClockImports(c.module, "the other module", report), !c.error);
        if (c.error) {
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
