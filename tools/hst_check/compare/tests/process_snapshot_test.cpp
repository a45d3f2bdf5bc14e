// What two snapshots of a process's state give as changes: one per item that differs, named by its
// row, with the value before and after (or what came and went, for a set).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessSnapshot.h"

namespace hst::compare {
namespace {

// A snapshot as a process without a console has it, every other item read.
ProcessSnapshot Sample() {
    ProcessSnapshot snapshot;
    // The four console items are not set here, which is why the cases below that set one expect
    // "no console" as the value before.
    snapshot.SetMembers(SnapshotItem::kThreads, {"0x0024", "0x0030"});
    // Not in alphabetical order, so that the sorted list expected further down shows the sorting
    // at work.
    snapshot.SetMembers(SnapshotItem::kModules, {"ntdll.dll", "kernel32.dll", "hst_check.exe", "msvcrt.dll"});
    snapshot.SetMembers(SnapshotItem::kEnvironment, {"PATH=C:\\windows", "HOME=C:\\users\\a"});
    snapshot.SetText(SnapshotItem::kCurrentDirectory, "C:\\work");
    snapshot.SetNumber(SnapshotItem::kErrorMode, 0x8003);
    snapshot.SetNumber(SnapshotItem::kTlsSlots, 3);
    snapshot.SetNumber(SnapshotItem::kHandles, 14);
    // The number is what Diff compares; the second argument is only how the address is printed.
    snapshot.SetNumber(SnapshotItem::kExceptionFilter, 0x00401230, "hst_check.exe+0x1230");
    snapshot.SetNumber(SnapshotItem::kTimerResolution, 156250);
    snapshot.SetNumber(SnapshotItem::kPriorityClass, 0x20);
    snapshot.SetNumber(SnapshotItem::kAffinity, 0xF);
    snapshot.SetNumber(SnapshotItem::kDep, 0x80000001);
    snapshot.SetText(SnapshotItem::kDllDirectory, "");
    snapshot.SetNumber(SnapshotItem::kThreadErrorMode, 0);
    snapshot.SetNumber(SnapshotItem::kThreadLocale, 0x0409);
    return snapshot;
}

// Keeps the order of the changes, so one comparison checks both wording and order.
std::vector<std::string> Texts(const std::vector<SnapshotChange>& changes) {
    std::vector<std::string> texts;
    for (const SnapshotChange& change : changes) {
        texts.push_back(change.text);
    }
    return texts;
}

TEST(ProcessSnapshot, RowsAreInItemOrderWithNamesOfTheirOwn) {
    for (size_t i = 0; i < kSnapshotItems; ++i) {
        const SnapshotRow& row = kSnapshotRows[i];
        // The table is indexed by item, so a row put in the wrong place would describe another
        // item.
        EXPECT_EQ(static_cast<size_t>(row.item), i) << row.name;
        EXPECT_EQ(ItemNamed(row.name), row.item) << row.name;  // no name twice: the first row of a name wins
        // Made a std::string so that the characters are compared, not two pointers.
        EXPECT_NE(std::string(row.taken), "") << row.name;
    }
    // kCount is the answer for a name that no row has.
    EXPECT_EQ(ItemNamed("no such item"), SnapshotItem::kCount);
}

TEST(ProcessSnapshot, AlikeSnapshotsHaveNoChange) {
    EXPECT_TRUE(Diff(Sample(), Sample()).empty());
    // Items that were taken on neither side count as alike.
    EXPECT_TRUE(Diff(ProcessSnapshot{}, ProcessSnapshot{}).empty());
    // Members are kept sorted, so that the order they were read in is no change.
    ProcessSnapshot reordered = Sample();
    reordered.SetMembers(SnapshotItem::kModules, {"msvcrt.dll", "hst_check.exe", "kernel32.dll", "ntdll.dll"});
    EXPECT_TRUE(Diff(Sample(), reordered).empty());
    // An address's description is no part of the comparison: a module unloaded leaves a bare address.
    ProcessSnapshot described = Sample();
    described.SetNumber(SnapshotItem::kExceptionFilter, 0x00401230, "");
    EXPECT_TRUE(Diff(Sample(), described).empty());
}

TEST(ProcessSnapshot, EachItemChangedAloneGivesItsOneChange) {
    struct Case {
        SnapshotItem item;
        // A plain function pointer is enough, as the lambdas below capture nothing; each one
        // alters the snapshot in place.
        void (*change)(ProcessSnapshot&);
        const char* text;
    };
    const Case cases[] = {
        {SnapshotItem::kThreads, [](ProcessSnapshot& s) { s.SetMembers(SnapshotItem::kThreads, {"0x0024", "0x0030", "0x0041"}); },
         "threads: added 0x0041"},
        {SnapshotItem::kModules,
         [](ProcessSnapshot& s) {
             // SetMembers replaces the whole set, so the old members are listed again and only the
             // new one shows as added.
             s.SetMembers(SnapshotItem::kModules, {"ntdll.dll", "kernel32.dll", "hst_check.exe", "msvcrt.dll", "old.dll"});
         },
         "loaded modules: added old.dll"},
        {SnapshotItem::kEnvironment,
         [](ProcessSnapshot& s) { s.SetMembers(SnapshotItem::kEnvironment, {"PATH=C:\\other", "HOME=C:\\users\\a"}); },
         "environment: added PATH=C:\\other; gone PATH=C:\\windows"},
        {SnapshotItem::kCurrentDirectory, [](ProcessSnapshot& s) { s.SetText(SnapshotItem::kCurrentDirectory, "C:\\"); },
         "current directory: \"C:\\work\" -> \"C:\\\""},
        {SnapshotItem::kErrorMode, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kErrorMode, 0x0001); },
         "error mode: 0x00008003 -> 0x00000001"},
        {SnapshotItem::kTlsSlots, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kTlsSlots, 4); },
         "TLS slots in use: 3 -> 4"},
        {SnapshotItem::kHandles, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kHandles, 15); },
         "open handles: 14 -> 15"},
        {SnapshotItem::kConsoleInputMode, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kConsoleInputMode, 0x1F7); },
         "console input mode: no console -> 0x000001F7"},
        {SnapshotItem::kConsoleOutputMode, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kConsoleOutputMode, 3); },
         "console output mode: no console -> 0x00000003"},
        {SnapshotItem::kConsoleInputCodePage,
         [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kConsoleInputCodePage, 65001); },
         "console input code page: no console -> 65001"},
        {SnapshotItem::kConsoleOutputCodePage,
         [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kConsoleOutputCodePage, 437); },
         "console output code page: no console -> 437"},
        {SnapshotItem::kExceptionFilter,
         [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kExceptionFilter, 0x10001010, "old.dll+0x1010"); },
         "unhandled-exception filter: hst_check.exe+0x1230 -> old.dll+0x1010"},
        {SnapshotItem::kTimerResolution, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kTimerResolution, 10000); },
         "timer resolution: 156250 -> 10000"},
        {SnapshotItem::kPriorityClass, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kPriorityClass, 0x80); },
         "priority class: normal -> high"},
        {SnapshotItem::kAffinity, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kAffinity, 0x1); },
         "process affinity: 0x0000000F -> 0x00000001"},
        {SnapshotItem::kDep, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kDep, 0x80000003); },
         "DEP policy: 0x80000001 -> 0x80000003"},
        {SnapshotItem::kDllDirectory, [](ProcessSnapshot& s) { s.SetText(SnapshotItem::kDllDirectory, "C:\\old"); },
         "DLL directory: \"\" -> \"C:\\old\""},
        {SnapshotItem::kThreadErrorMode, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kThreadErrorMode, 0x10); },
         "calling thread's error mode: 0x00000000 -> 0x00000010"},
        {SnapshotItem::kThreadLocale, [](ProcessSnapshot& s) { s.SetNumber(SnapshotItem::kThreadLocale, 0x0407); },
         "calling thread's locale: 0x00000409 -> 0x00000407"},
    };
    // A row added to the table without a case here stops the build. Only the number is compared;
    // that the cases name different items rests on the list above.
    static_assert(std::size(cases) == kSnapshotItems, "one case for every row");
    for (const Case& c : cases) {
        // A fresh sample for each case keeps one case's change out of the next.
        ProcessSnapshot after = Sample();
        c.change(after);
        const std::vector<SnapshotChange> changes = Diff(Sample(), after);
        // An assertion that ends the test, because the lines below read the first element.
        ASSERT_EQ(changes.size(), 1u) << c.text;
        EXPECT_EQ(changes[0].item, c.item) << c.text;
        EXPECT_EQ(changes[0].text, c.text);
        // And back: the same item, the values the other way round.
        const std::vector<SnapshotChange> back = Diff(after, Sample());
        // The reverse direction also covers a value that goes from taken to not taken, as with the
        // console items. Only the item is checked here, not the wording.
        ASSERT_EQ(back.size(), 1u) << c.text;
        EXPECT_EQ(back[0].item, c.item) << c.text;
    }
}

TEST(ProcessSnapshot, ChangesComeInRowOrderAndSetsCountEachMember) {
    ProcessSnapshot after = Sample();
    // The calls are deliberately out of row order: the priority class is set first but expected
    // last, and the threads are set third but expected first.
    after.SetNumber(SnapshotItem::kPriorityClass, 0x12345);  // no class of Windows: its number
    // A filter address of 0 is printed as "none", not as a number.
    after.SetNumber(SnapshotItem::kExceptionFilter, 0);
    after.SetMembers(SnapshotItem::kThreads, {"0x0024"});
    // A second module of one file name (another folder's) is one more, as a multiset counts it.
    after.SetMembers(SnapshotItem::kModules,
                     {"ntdll.dll", "kernel32.dll", "hst_check.exe", "msvcrt.dll", "msvcrt.dll", "a.dll"});
    // A default SnapshotValue is one that was not taken, so this overwrites the 14 handles with
    // "not readable".
    after[SnapshotItem::kHandles] = SnapshotValue{};  // could not be read after
    // Members within one change are sorted too: a.dll comes before msvcrt.dll although it was
    // given last. msvcrt.dll was there once and is now there twice, so one is reported as added.
    EXPECT_EQ(Texts(Diff(Sample(), after)),
              (std::vector<std::string>{"threads: gone 0x0030", "loaded modules: added a.dll, msvcrt.dll",
                                        "open handles: 14 -> not readable",
                                        "unhandled-exception filter: hst_check.exe+0x1230 -> none",
                                        "priority class: normal -> 0x00012345"}));
}

TEST(ProcessSnapshot, ValuesReadAsTheirRowsSay) {
    const ProcessSnapshot sample = Sample();
    // Members print in sorted order, whatever order Sample gave them in.
    EXPECT_EQ(ValueText(SnapshotItem::kModules, sample[SnapshotItem::kModules]),
              "[hst_check.exe, kernel32.dll, msvcrt.dll, ntdll.dll]");
    // A mask beyond 32 bits prints with sixteen digits, where 0xF in the cases above prints with
    // eight.
    EXPECT_EQ(ValueText(SnapshotItem::kAffinity, SnapshotValue{.taken = true, .number = 0x1'0000'0000ull, .text = {}, .members = {}}),
              "0x0000000100000000");
    // Without a description the address itself is printed, eight digits wide.
    EXPECT_EQ(ValueText(SnapshotItem::kExceptionFilter, SnapshotValue{.taken = true, .number = 0x10001010, .text = {}, .members = {}}),
              "0x10001010");
    // The same untaken value reads differently by row: a console item says there is no console,
    // the others that it could not be read.
    EXPECT_EQ(ValueText(SnapshotItem::kConsoleInputMode, SnapshotValue{}), "no console");
    EXPECT_EQ(ValueText(SnapshotItem::kTlsSlots, SnapshotValue{}), "not readable");
}

}  // namespace
}  // namespace hst::compare

// The user's list of what is compared is the table's: every row's name is in it.
TEST(ProcessSnapshotDocument, NamesEveryRowOfTheTable) {
    // The path is a macro that the build has to define.
    std::ifstream file(HST_CHECKING_DOC);
    // Stops here with the path when the document cannot be opened, instead of reporting every row
    // as missing.
    ASSERT_TRUE(file) << HST_CHECKING_DOC;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Lines wrap anywhere a space is: compare with every run of spaces and line ends as one space.
    std::string flat;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        // A space is kept only after a character that is not one, so leading space is dropped and
        // a run shrinks to one. A name broken across lines, "open" then "  handles", becomes "open
        // handles" and can be found.
        if (!space || (!flat.empty() && flat.back() != ' ')) {
            flat += space ? ' ' : c;
        }
    }
    for (const hst::compare::SnapshotRow& row : hst::compare::kSnapshotRows) {
        // The name may stand anywhere in the text; neither its place nor the order of the rows is
        // checked. EXPECT lets the loop go on, so one run lists all the names that are absent.
        EXPECT_NE(flat.find(row.name), std::string::npos) << row.name << " is not in " << HST_CHECKING_DOC;
    }
}
