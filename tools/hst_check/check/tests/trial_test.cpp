// The portable parts of the trial: the records between its process and the check, how the check
// judges the way the process ended, the readings' allowances, and the texts of failed loads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "LoadFailure.h"
#include "PeFixture.h"
#include "PeFormat.h"
#include "TrialReadings.h"
#include "CommandLine.h"
#include "TrialRecord.h"
#include "TrialWatch.h"

namespace {

using hst::check::ChildEnd;
using hst::check::CodeOwner;
using hst::check::Crash;
using hst::check::TrialRecord;
using hst::check::TrialResult;

// Sends one record of each shape through EncodeRecord, LineSplitter and DecodeRecord in turn and
// compares each field with what was sent. The fields a record's kind doesn't use are compared too,
// so a decoded record must leave those at the same defaults as a freshly made one.
TEST(TrialRecordTest, EveryKindOfRecordReadsBackAsItWasWritten) {
    // The file's path holds a real tab, the character that separates a record's fields, so the
    // round trip works only if the path is escaped like a finding's text.
    const Crash crash{0xC000001Du, 0x10001010u, 0x10000000u, CodeOwner::kEngineLibrary, "Z:\\a\tb\\Velkor.dll"};
    // The finding's text mixes a real tab and line end with a literal backslash and t: unless the
    // backslash itself is escaped, the two would read back alike. The other rows cover empty
    // fields and the highest 32-bit address.
    const std::vector<TrialRecord> records = {
        hst::check::CallRecord("GetType"),
        hst::check::CallRecord("the channel's deleting destructor"),
        hst::check::FindingRecord({hst::Tag::kError, "trial", "a text with a tab\there, a line end\nand a \\t"}),
        hst::check::FindingRecord({hst::Tag::kOk, "", ""}),
        hst::check::CrashRecord(crash),
        hst::check::CrashRecord({0xE06D7363u, 0xFFFFFFFFu, 0, CodeOwner::kNone, ""}),
        hst::check::EndRecord(TrialResult::kFailed),
        hst::check::EndRecord(TrialResult::kPassed),
    };
    std::string stream;
    for (const TrialRecord& record : records) {
        const std::string line = hst::check::EncodeRecord(record);
        // The first line end found must be the last character, which proves both that the record
        // is terminated and that no raw line end from a text got through to split it in two.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line per record: " << line;
        stream += line;
    }
    // Read back in pieces of every size, as a pipe may deliver them.
    for (size_t piece = 1; piece <= 7; ++piece) {
        // A new splitter for each piece size, so that nothing held back from the last round can
        // mend or spoil this one.
        hst::check::LineSplitter splitter;
        std::vector<std::string> lines;
        // With pieces of 1 byte every line end arrives alone; with larger ones a piece may hold
        // the end of one line and the start of the next. The last piece may be shorter, as substr
        // stops at the stream's end.
        for (size_t at = 0; at < stream.size(); at += piece) {
            for (std::string& line : splitter.Feed(std::string_view(stream).substr(at, piece))) {
                lines.push_back(std::move(line));
            }
        }
        // An assertion that stops the test, since the loop below indexes lines by the number of
        // records.
        ASSERT_EQ(lines.size(), records.size()) << "pieces of " << piece;
        for (size_t i = 0; i < records.size(); ++i) {
            const std::optional<TrialRecord> back = hst::check::DecodeRecord(lines[i]);
            ASSERT_TRUE(back) << lines[i];
            const TrialRecord& sent = records[i];
            EXPECT_EQ(back->kind, sent.kind) << lines[i];
            EXPECT_EQ(back->call, sent.call);
            EXPECT_EQ(back->finding.tag, sent.finding.tag);
            EXPECT_EQ(back->finding.area, sent.finding.area);
            EXPECT_EQ(back->finding.text, sent.finding.text);
            EXPECT_EQ(back->crash.code, sent.crash.code);
            EXPECT_EQ(back->crash.address, sent.crash.address);
            EXPECT_EQ(back->crash.base, sent.crash.base);
            EXPECT_EQ(back->crash.owner, sent.crash.owner);
            EXPECT_EQ(back->crash.file, sent.crash.file);
            EXPECT_EQ(back->result, sent.result);
        }
    }
}

// DecodeRecord has to be strict, because the module under trial shares the process and may print
// lines of its own. The rows cover too few and too many fields, unknown words for tag, owner and
// result, an unknown escape, a backslash with nothing after it, and digits that are not
// hexadecimal.
TEST(TrialRecordTest, LinesThatAreNoRecordsAreRefused) {
    for (const char* line : {"", "call", "call\ta\tb", "finding\tok\ttrial", "finding\tFINE\ttrial\ttext",
                             "finding\tok\ttrial\tbad escape \\q", "finding\tok\ttrial\tcut \\", "crash\tC000001D",
                             "crash\tnothex\t0\t0\tnone\t", "crash\tC000001D\t0\t0\tsomeone\t", "end\tmaybe",
                             "end", "hello world", "ok        trial: a finding as printed"}) {
        EXPECT_FALSE(hst::check::DecodeRecord(line)) << line;
    }
}

// Unlike PastedPath, CommandLineArgument quotes each argument here, even one without spaces, and
// loses no character of it: a closing backslash is doubled, not dropped.
TEST(TrialRecordTest, ArgumentsAreQuotedAsTheRuntimeReadsThemBack) {
    struct Row {
        const char* argument;
        const char* quoted;
    };
    // Backslashes count as escapes only in front of a quote. So a\"b becomes a\\\"b inside its
    // quotes: the one backslash is doubled and a third escapes the quote. An empty argument still
    // gives a pair of quotes, or it would vanish from the command line and shift those after it.
    const Row rows[] = {
        {"C:\\engine", "\"C:\\engine\""},
        {"C:\\My Engine\\", "\"C:\\My Engine\\\\\""},  // the closing backslash must not escape the quote
        {"Q:\\", "\"Q:\\\\\""},
        {"\\\\server\\share\\a b", "\"\\\\server\\share\\a b\""},  // backslashes before no quote stay
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"", "\"\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::windows::CommandLineArgument(row.argument), row.quoted) << row.argument;
    }
}

// A sample engine library whose three exports have addresses of their own.
struct AddressedLibrary {
    std::vector<uint8_t> file;
    // Kept so that a test can aim an export's address into the directory itself, which is what
    // marks a forwarder.
    uint32_t exportDirectoryRva;
};

// Builds the sample library, then overwrites the first entries of its export address table with
// the given RVAs, in the table's order. The list must not be longer than the table, as nothing
// here checks it.
AddressedLibrary LibraryWithAddresses(const std::vector<uint32_t>& rvas) {
    PeFixture fixture = SampleEngineLibrary();
    PeFixture::Layout layout{};
    // Build also fills in the layout, so the offsets below may be used only after this line.
    AddressedLibrary library{fixture.Build(&layout), 0};
    namespace dir = hst::pe::format::export_directory;
    // Turns an RVA into an offset in the file. It holds only for addresses in the fixture's
    // section, whose bytes start at sectionData in the file and at sectionRva in memory.
    const auto offsetOf = [&](uint32_t rva) { return layout.sectionData + (rva - layout.sectionRva); };
    // The same sum the other way round: the layout gives the directory's place in the file, and
    // the caller needs its RVA.
    library.exportDirectoryRva = static_cast<uint32_t>(layout.sectionRva + layout.exportDirectory - layout.sectionData);
    // The directory stores the table's place as an RVA, so it has to pass through offsetOf before
    // it can index the file.
    const uint32_t functions = Get32(library.file, layout.exportDirectory + dir::kAddressOfFunctions);
    for (size_t i = 0; i < rvas.size(); ++i) {
        Put32(library.file, offsetOf(functions) + dir::kAddressEntrySize * i, rvas[i]);
    }
    return library;
}

TEST(TrialWatchTest, TheNearestExportBelowAnAddressIsItsCodesNotAForwarders) {
    // SampleEngineLibrary's exports: the constructor, DoEvent, GetTimeStamp.
    const AddressedLibrary library = LibraryWithAddresses({0x2100, 0x2300, 0x2200});
    hst::pe::Image image;
    ASSERT_EQ(image.Open(library.file), hst::pe::Status::kOk);
    struct Row {
        uint32_t rva;
        std::optional<std::string> nearest;
    };
    // The answer is the export with the highest address not above the one asked for. For 0x2250
    // that is 0x2200, not 0x2300. An export's own address counts as its code, 0x20FF lies below
    // them all and has no answer, and 0x9000 shows that distance sets no limit.
    const Row rows[] = {
        {0x2100, "??0Kro_Channel@@QAE@XZ"},
        {0x2103, "??0Kro_Channel@@QAE@XZ"},
        {0x2250, "?GetTimeStamp@Kro_Channel@@UAEKXZ"},  // the addresses are not in the names' order
        {0x2300, "?DoEvent@Kro_Channel@@UAEXHI@Z"},
        {0x9000, "?DoEvent@Kro_Channel@@UAEXHI@Z"},
        {0x20FF, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::check::NearestExportBelow(image, row.rva), row.nearest) << std::hex << row.rva;
    }
    // A forwarder's address is its text inside the export directory: no code of this image.
    const AddressedLibrary forwarding = LibraryWithAddresses({0x2100, library.exportDirectoryRva + 4, 0x2200});
    hst::pe::Image forwarder;
    ASSERT_EQ(forwarder.Open(forwarding.file), hst::pe::Status::kOk);
    // The second export, DoEvent, now points 4 bytes into the export directory and drops out, so
    // the highest code address left below 0x9000 is GetTimeStamp's 0x2200.
    EXPECT_EQ(hst::check::NearestExportBelow(forwarder, 0x9000), "?GetTimeStamp@Kro_Channel@@UAEKXZ");
}

// One way for the trial's process to end: what it sent, how it ended, and what the check must
// conclude and print.
struct Ending {
    const char* what;
    std::vector<TrialRecord> records;
    // Whether the wait ran out, then the exit status. A crash that the filter reported ends with
    // status 3, the child's kCrashed.
    ChildEnd end;
    TrialResult result;
    std::vector<std::string> lines;  // each must be printed
    // Texts that must not be printed; empty by default, so that most rows can leave it out.
    std::vector<std::string> absent = {};
};

// The last call record before the end names the call to blame, which is why the child announces
// each call before making it. Loading and unloading get wordings of their own instead of a call's
// name.
TEST(TrialWatchTest, EachWayTheTrialsProcessEndsIsAFindingNamingTheCall) {
    using hst::check::CallRecord;
    using hst::check::CrashRecord;
    using hst::check::EndRecord;
    using hst::check::FindingRecord;
    const TrialRecord loaded = FindingRecord({hst::Tag::kOk, "trial", "the module loaded with Z:\\e\\Velkor.dll"});
    // A crash's place is its address less the image's base: 0x6A002345 - 0x6A000000 gives
    // Timer.dll+0x2345. Status 0 alone is no pass, since a module may call ExitProcess(0); a pass
    // needs the end record as well. Even that record doesn't save a process that then hangs.
    // Without a crash record, a status such as 0xC00000FD is itself read as the exception.
    const Ending endings[] = {
        {"a crash in the engine's library, inside InitDLL",
         {CallRecord("load"), loaded, CallRecord("GetType"), CallRecord("InitDLL"),
          CrashRecord({0xC000001Du, 0x10001010u, 0x10000000u, CodeOwner::kEngineLibrary, "Z:\\e\\Velkor.dll"})},
         {false, 3},
         TrialResult::kFailed,
         {"ok        trial: the module loaded with Z:\\e\\Velkor.dll",
          "ERROR     trial: the engine's library crashes in Kro_Channel::Kro_Channel() (exception 0xC000001D) during "
          "InitDLL\n",
          "at 0x10001010 (Velkor.dll+0x1010, Z:\\e\\Velkor.dll): an invalid instruction"}},
        {"a crash in the module where no export names the code",
         {CallRecord("load"), CallRecord("GetGoodTick"),
          CrashRecord({0xC0000005u, 0x6A002345u, 0x6A000000u, CodeOwner::kModule, "C:\\m\\Timer.dll"})},
         {false, 3},
         TrialResult::kFailed,
         {"ERROR     trial: the module crashes at Timer.dll+0x2345 (exception 0xC0000005) during GetGoodTick",
          "an access violation"}},
        {"a crash in a system DLL while the module loads: no export is looked up there",
         {CallRecord("load"), CrashRecord({0xC0000005u, 0x77001000u, 0x77000000u, CodeOwner::kOther,
                                           "C:\\windows\\system32\\msvcrt.dll"})},
         {false, 3},
         TrialResult::kFailed,
         {"ERROR     trial: msvcrt.dll crashes at msvcrt.dll+0x1000 (exception 0xC0000005) while the module loads"}},
        {"ExitProcess(0) in GetType",
         {CallRecord("load"), loaded, CallRecord("GetType")},
         {false, 0},
         TrialResult::kFailed,
         {"ERROR     trial: the module ends the process (status 0) in GetType"}},
        {"ExitProcess(0) in a static initialiser",
         {CallRecord("load")},
         {false, 0},
         TrialResult::kFailed,
         {"ERROR     trial: the module ends the process (status 0) while it loads"}},
        {"a hang while the module loads",
         {CallRecord("load")},
         {true, 1},
         TrialResult::kFailed,
         {"ERROR     trial: the module hangs while it loads (no answer in 10 s)"}},
        {"a hang in a slot",
         {CallRecord("load"), loaded, CallRecord("GetType"), CallRecord("InitDLL"), CallRecord("GetTick")},
         {true, 1},
         TrialResult::kFailed,
         {"ERROR     trial: the module hangs in GetTick (no answer in 10 s)"}},
        {"a process that dies of an exception its filter did not report",
         {CallRecord("load"), CallRecord("the channel's deleting destructor")},
         {false, 0xC00000FDu},
         TrialResult::kFailed,
         {"ERROR     trial: the module's process dies in the channel's deleting destructor (exception 0xC00000FD, a "
          "stack overflow)"}},
        {"a trial that ran to its end",
         {CallRecord("load"), loaded, CallRecord("unload"),
          FindingRecord({hst::Tag::kOk, "trial", "channel deleted, module unloaded"}), EndRecord(TrialResult::kPassed)},
         {false, 0},
         TrialResult::kPassed,
         {"ok        trial: channel deleted, module unloaded"},
         {"ERROR"}},
        {"a trial whose end was sent but whose process then hung",
         {CallRecord("load"), CallRecord("unload"), EndRecord(TrialResult::kPassed)},
         {true, 1},
         TrialResult::kFailed,
         {"ERROR     trial: the module hangs while it unloads"}},
        {"a process that ended before it said anything",
         {},
         {false, 0},
         TrialResult::kNotStarted,
         {"ERROR     trial: the trial's process ended (status 0x00000000) before it loaded the module"}},
    };
    for (const Ending& ending : endings) {
        hst::KeptReport report;
        std::vector<std::string> asked;
        // Stands in for the export lookup and notes each file it is asked about. It knows one
        // address only; for others the finding has to fall back on the file's name and offset.
        hst::check::TrialWatch watch(report, [&](const std::string& file, uint32_t rva) -> std::optional<std::string> {
            asked.push_back(file);
            if (file == "Z:\\e\\Velkor.dll" && rva == 0x1010) {
                return std::string("Kro_Channel::Kro_Channel(void)");
            }
            return std::nullopt;
        });
        for (const TrialRecord& record : ending.records) {
            std::string line = hst::check::EncodeRecord(record);
            // Take expects a line without its end, as EncodeRecord adds one.
            line.pop_back();
            watch.Take(line);
        }
        // Finish comes before the text is read, because a hang or an early exit is known only from
        // the process's end and so is reported there.
        EXPECT_EQ(watch.Finish(ending.end), ending.result) << ending.what;
        const std::string text = report.Text();
        for (const std::string& line : ending.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << ending.what << ": no \"" << line << "\" in\n" << text;
        }
        for (const std::string& line : ending.absent) {
            EXPECT_EQ(text.find(line), std::string::npos) << ending.what << ": \"" << line << "\" in\n" << text;
        }
        for (const std::string& file : asked) {
            EXPECT_NE(file, "C:\\windows\\system32\\msvcrt.dll") << "exports are looked up in the module and the engine's library only";
        }
    }
}

// A line the module prints itself may look just like a finding, yet it must not reach the report
// as one. It doesn't fail the trial either: the records after it still count.
TEST(TrialWatchTest, LinesThatAreNoRecordsAreCountedNotRelayed) {
    hst::KeptReport report;
    hst::check::TrialWatch watch(report, [](const std::string&, uint32_t) { return std::nullopt; });
    watch.Take("ok        trial: the module prints this itself");
    watch.Take("call\tload");
    watch.Take("end\tpassed");
    EXPECT_EQ(watch.Finish({false, 0}), TrialResult::kPassed);
    // The whole text is compared, so this also shows that call and end records print nothing by
    // themselves.
    EXPECT_EQ(report.Text(), "NOTE      trial: 1 line from the trial's process were no records and were left out\n");
}

TEST(TrialReadingsTest, AClockAtTheWrongRateFailsASoundOneOnABusyMachinePasses) {
    struct Row {
        const char* what;
        // The module's reading, the least and the most the trial's own clock moved meanwhile, and
        // the allowance on either side.
        hst::check::Reading reading;
        bool agrees;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A reading agrees from the lower bound less the allowance to the upper bound plus it, both
    // limits included: for 50 to 51 with 16 that is 34 to 67. A descheduled call moves only the
    // upper bound, so 180 passes under 190 + 16. NaN compares false with everything, so Agrees
    // must not take a failed comparison for agreement.
    const Row rows[] = {
        {"the tick count, read alike", {47, 47, 47, 16}, true},
        {"a coarser tick, one step short", {34, 50, 51, 16}, true},
        {"a coarser tick, one step over", {67, 50, 51, 16}, true},
        {"just past the allowance below", {33.9, 50, 51, 16}, false},
        {"just past the allowance above", {67.1, 50, 51, 16}, false},
        {"the tick count at half speed", {25, 50, 51, 16}, false},
        {"the tick count at double speed", {101, 50, 51, 16}, false},
        {"a descheduled call widens the bracket, not the reading's error", {180, 50, 190, 16}, true},
        {"the counter, read alike", {0.0201, 0.0200, 0.0202, 0.002}, true},
        {"the counter at half speed", {0.0100, 0.0200, 0.0202, 0.002}, false},
        {"the counter at double speed", {0.0403, 0.0200, 0.0202, 0.002}, false},
        {"no reading", {nan, 50, 51, 16}, false},
        {"a reading less than nothing", {-1, 0, 1, 0.5}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::check::Agrees(row.reading), row.agrees) << row.what;
    }
    // The bracket is printed as one number when both bounds look alike at the given digits:
    // 0.02011 and 0.02014 both round to 0.0201, while 50 and 51 stay a range. The allowance is
    // printed with the same number of digits.
    EXPECT_EQ(hst::check::AllowanceText({47, 47, 47, 16}, "the tick count", 0, "ms"),
              "(the tick count moved 47 ms; allowed: within 16 ms)");
    EXPECT_EQ(hst::check::AllowanceText({25, 50, 51, 16}, "the tick count", 0, "ms"),
              "(the tick count moved 50 to 51 ms; allowed: within 16 ms)");
    EXPECT_EQ(hst::check::AllowanceText({0.0201, 0.02011, 0.02014, 0.002}, "the performance counter", 4, "s"),
              "(the performance counter moved 0.0201 s; allowed: within 0.0020 s)");
}

TEST(LoadFailureTest, SystemTextsKeepNoInsertAndEachFailureSaysWhatToDo) {
    struct Row {
        uint32_t error;
        // As the child's SystemText returns it: the inserts are left unfilled and the line end may
        // still be there.
        const char* systemText;
        std::vector<std::string> says;
    };
    const std::string module = "Z:\\m\\Timer.dll";
    // %1 becomes the module's path and other inserts are dropped with the space before them, so
    // 4242 reads "and went wrong." For 317 the system's text is left out altogether and only the
    // number stays, as it does for an empty text. An error without advice of its own, such as
    // 4242, gets the general sentence.
    const Row rows[] = {
        {193, "Bad EXE format for %1.\r\n",
         {"(Windows error 193: Bad EXE format for Z:\\m\\Timer.dll.)", "is not a 32-bit Windows DLL", "copy the damaged file"}},
        {317, "Message 0x%1 not found in file %2.\r\n",
         {"(Windows error 317)", "Windows refused to load Z:\\m\\Timer.dll or a DLL it needs (Z:\\e\\Velkor.dll",
          "copy the engine folder's files again"}},
        {126, "Module not found.\r\n", {"(Windows error 126: Module not found.)", "a DLL that Z:\\m\\Timer.dll needs was not found",
                                        "copy the missing one into the engine folder"}},
        {127, "", {"(Windows error 127)", "lacks a function it imports"}},
        {1114, "%1 failed to initialise.", {"Z:\\m\\Timer.dll failed to initialise.", "start-up code"}},
        {4242, "Something about %1 and %2 went wrong %3!s!.", {"(Windows error 4242: Something about Z:\\m\\Timer.dll and went wrong.)",
                                                               "Windows could not load Z:\\m\\Timer.dll"}},
    };
    for (const Row& row : rows) {
        const std::string text = hst::check::LoadFailureText(row.error, module, "Z:\\e", row.systemText);
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        // rfind from position 0 matches only at the start, so this checks the text's opening. The
        // expected part stops after the number, since either a closing bracket or a colon and the
        // system's text may follow.
        EXPECT_EQ(text.rfind("the module does not load here (Windows error " + std::to_string(row.error), 0), 0u) << text;
        for (const std::string& part : row.says) {
            EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in " << text;
        }
    }
}

}  // namespace
