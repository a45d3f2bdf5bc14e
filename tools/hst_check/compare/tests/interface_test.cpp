// What is compared before the sessions: the exports, the virtual table's slots, the imports that
// change an engine's process; and the scan of code for x87 arithmetic that decides whether a
// rounding difference can be the x87 kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "Interface.h"
#include "PeFixture.h"

namespace hst::compare {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ModuleInterface Ours() {
    return ModuleInterface{.read = true,
                           .exports = {{"?GetFreqency@Zem_HighSpeedTimer@@UAENXZ", 3}, {"GetType", 15}, {"InitDLL", 16}},
                           .tableSlots = {"?GetFreqency@Zem_HighSpeedTimer@@UAENXZ"}};
}

ModuleImports Imports(std::vector<Import> imports) { return ModuleImports{"m.dll", ModuleImports::Read::kRead, std::move(imports)}; }

struct Checked {
    int kinds;
    KeptReport report;
};

Checked Check(const ModuleInterface& other, const ModuleImports& otherImports = Imports({})) {
    Checked checked{0, {}};
    checked.kinds = CompareInterfaces(Ours(), other, Imports({{"kernel32.dll", "GetTickCount"}}), otherImports, checked.report);
    return checked;
}

TEST(Interface, TheSameInterfaceAndImportsSayNothing) {
    const Checked same = Check(Ours(), Imports({{"KERNEL32.dll", "GetTickCount"}}));
    EXPECT_EQ(same.kinds, 0);
    EXPECT_THAT(same.report.lines, IsEmpty());
}

TEST(Interface, ARenamedExportIsMissingAndExtraAndItsSlotDiffers) {
    ModuleInterface other = Ours();
    other.exports[0].name = other.tableSlots[0] = "?GetFrequency@Zem_HighSpeedTimer@@UAENXZ";
    const Checked renamed = Check(other);
    EXPECT_EQ(renamed.kinds, 3);
    EXPECT_THAT(renamed.report.lines,
                ElementsAre("the other module does not export ?GetFreqency@Zem_HighSpeedTimer@@UAENXZ: an engine linked "
                            "against it does not load the other module",
                            "the other module exports ?GetFrequency@Zem_HighSpeedTimer@@UAENXZ, which this module does not",
                            "virtual table slot 0: ?GetFreqency@Zem_HighSpeedTimer@@UAENXZ vs "
                            "?GetFrequency@Zem_HighSpeedTimer@@UAENXZ: an engine's call through it reaches another function"));
}

TEST(Interface, AnOrdinalMovedIsADifference) {
    ModuleInterface other = Ours();
    other.exports[2].ordinal = 17;
    const Checked moved = Check(other);
    EXPECT_EQ(moved.kinds, 1);
    EXPECT_THAT(moved.report.lines, ElementsAre("the other module exports InitDLL at ordinal 17 (this module: 16): an "
                                                "engine that imports it by ordinal calls another function"));
}

TEST(Interface, AnImportThatChangesStateIsADifferenceAnOtherNewImportNothing) {
    const Checked imports = Check(Ours(), Imports({{"winmm.dll", "timeBeginPeriod"}, {"kernel32.dll", "GetCurrentThread"},
                                                  {"kernel32.dll", "SetThreadAffinityMask"}}));
    EXPECT_EQ(imports.kinds, 2);
    ASSERT_EQ(imports.report.findings.size(), 2u);
    EXPECT_EQ(imports.report.findings[0].tag, Tag::kDifferent);
    EXPECT_EQ(imports.report.lines[0], "the other module imports winmm.dll!timeBeginPeriod, which changes the system's "
                                       "timer resolution for the whole engine process");
    EXPECT_EQ(imports.report.findings[1].tag, Tag::kDifferent);
    EXPECT_EQ(imports.report.lines[1], "the other module imports kernel32.dll!SetThreadAffinityMask, which changes the "
                                       "thread's processor affinity for the whole engine process");
}

TEST(Interface, UnreadExportsAreNotComparedButImportsAre) {
    const Checked unread = Check(ModuleInterface{}, Imports({{"kernel32.dll", "SetPriorityClass"}}));
    EXPECT_EQ(unread.kinds, 1);
}

// Byte sequences of 32-bit code and the x87 arithmetic in them.
struct ScanCase {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t arithmetic;
};
// A case shows by its name in the test list and in failures, not as its bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.what; }

class X87Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(X87Scan, CountsArithmeticOnly) { EXPECT_EQ(CountX87Arithmetic(GetParam().code), GetParam().arithmetic); }

INSTANTIATE_TEST_SUITE_P(
    Code, X87Scan,
    ::testing::Values(
        // fld qword [esp+4]; fstp qword [esp]; ret: a double returned in ST(0), no arithmetic
        ScanCase{"loads_and_stores", {0xDD, 0x44, 0x24, 0x04, 0xDD, 0x1C, 0x24, 0xC3}, 0},
        // fild qword [esp]: a conversion
        ScanCase{"conversion", {0xDF, 0x2C, 0x24}, 0},
        // fsub qword [ecx+0x30]; fdiv qword [ecx+0x50]; faddp st(1)
        ScanCase{"arithmetic", {0xDC, 0x61, 0x30, 0xDC, 0x71, 0x50, 0xDE, 0xC1}, 3},
        // fcomp qword [eax] is a comparison; fcmovb st(1) a move
        ScanCase{"compare_and_move", {0xDC, 0x18, 0xDA, 0xC1}, 0},
        // mov eax, 0xC1DEC1DE; subsd xmm0, [ecx+0x30]: the bytes of an x87 instruction inside
        // other instructions' immediates and operands
        ScanCase{"inside_other_instructions", {0xB8, 0xDE, 0xC1, 0xDE, 0xC1, 0xF2, 0x0F, 0x5C, 0x41, 0x30}, 0},
        // add esp, 0xDEDEDEDE (81 /0 id); lea edx, [esp+eax*8+0xDCDC]
        ScanCase{"in_displacements", {0x81, 0xC4, 0xDE, 0xDE, 0xDE, 0xDE, 0x8D, 0x94, 0xC4, 0xDC, 0xDC, 0x00, 0x00}, 0}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.what); });

// The interface as read from a module's file: the exports in name order with their ordinals, and
// each slot of the exported virtual table named by the export at the address it holds.
constexpr const char* kTable = "??_7Zem_HighSpeedTimer@@6B@";
constexpr const char* kFrequency = "?GetFreqency@Zem_HighSpeedTimer@@UAENXZ";
constexpr const char* kTick = "?GetGoodTick@Zem_HighSpeedTimer@@UAENXZ";

PeFixture TimerModule(std::vector<std::string> slots) {
    PeFixture module;
    module.moduleName = "timer.dll";
    module.exports = {"InitDLL", kTick, kTable, "GetType", kFrequency, "Forwarded"};
    module.forwarders["Forwarded"] = "Other.Name";
    module.tables[kTable] = std::move(slots);
    return module;
}

TEST(Interface, ReadsTheExportsAndNamesEachSlotOfTheVirtualTable) {
    // Slot 1 holds the address of code no export has; slot 3, a forwarded export's name, which is
    // no code of this module.
    std::vector<std::string> slots = {kTick, "", kFrequency, "Forwarded"};
    slots.resize(kTableSlotCount, kFrequency);
    const std::vector<uint8_t> file = TimerModule(slots).Build();
    pe::Image image;
    ASSERT_EQ(image.Open(file), pe::Status::kOk);
    const ModuleInterface read = ReadInterface(image);
    EXPECT_TRUE(read.read);
    EXPECT_THAT(read.exports, ElementsAre(Export{kTable, 3}, Export{kFrequency, 5}, Export{kTick, 2},
                                          Export{"Forwarded", 6}, Export{"GetType", 4}, Export{"InitDLL", 1}));
    ASSERT_EQ(read.tableSlots.size(), kTableSlotCount);
    EXPECT_EQ(read.tableSlots[0], kTick);
    EXPECT_EQ(read.tableSlots[1], "code at no export");
    EXPECT_EQ(read.tableSlots[2], kFrequency);
    EXPECT_EQ(read.tableSlots[3], "code at no export");
    EXPECT_EQ(read.tableSlots[kTableSlotCount - 1], kFrequency);
    EXPECT_EQ(read.x87Arithmetic, 0u);  // the fixture has no .text
}

TEST(Interface, AModuleWithoutTheTableHasNoSlotsAndUnreadableExportsAreNotRead) {
    PeFixture module = TimerModule({});
    module.tables.clear();
    std::erase(module.exports, std::string(kTable));
    pe::Image image;
    const std::vector<uint8_t> file = module.Build();
    ASSERT_EQ(image.Open(file), pe::Status::kOk);
    const ModuleInterface read = ReadInterface(image);
    EXPECT_TRUE(read.read);
    EXPECT_EQ(read.exports.size(), 5u);
    EXPECT_THAT(read.tableSlots, IsEmpty());

    PeFixture::Layout layout{};
    std::vector<uint8_t> damaged = TimerModule({kTick}).Build(&layout);
    Put32(damaged, layout.exportDirectory + 32, 0x7FFF0000u);  // AddressOfNames, outside every section
    pe::Image unreadable;
    ASSERT_EQ(unreadable.Open(damaged), pe::Status::kOk);
    const ModuleInterface cut = ReadInterface(unreadable);
    EXPECT_FALSE(cut.read);
    EXPECT_THAT(cut.tableSlots, IsEmpty());
}

}  // namespace
}  // namespace hst::compare
