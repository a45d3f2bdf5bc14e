// The exit status follows from the verdict printed, a value of the check or the comparison, and
// from nothing else: each kind of verdict has its own status, a run prints one verdict line, and a
// run that printed none (it stopped early) never exits with 0. The README's table of statuses is
// the code's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PrintedReport.h"

namespace {

std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    return text;
}

// What a run printed and its exit status.
struct Printed {
    std::string printed;
    int status = -1;
};

Printed Print(const std::function<void(hst::PrintedReport&)>& run) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    Printed result;
    {
        hst::PrintedReport report(file, std::nullopt);
        report.Add({hst::Tag::kOk, "trial", "channel deleted, module unloaded"});
        run(report);
        result.status = report.ExitStatus();
    }
    result.printed = Contents(file);
    std::fclose(file);
    return result;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Every verdict the program can give, as the code names it, with the status a script sees.
struct Kind {
    std::string text;  // after "verdict: "; "cannot tell: …" for those with a reason
    int status;
    std::function<void(hst::PrintedReport&)> print;
};

std::vector<Kind> EveryVerdict() {
    using hst::check::Judgement;
    using CheckVerdict = hst::check::Verdict;
    using hst::compare::Outcome;
    using CompareVerdict = hst::compare::Verdict;
    std::vector<Kind> kinds;
    for (const CheckVerdict verdict :
         {CheckVerdict::kCompatible, CheckVerdict::kNamesCompatible, CheckVerdict::kNotCompatible, CheckVerdict::kCannotTell}) {
        const Judgement judgement{verdict, "the engine folder does not exist"};
        std::string text = hst::check::VerdictText(judgement);
        if (verdict == CheckVerdict::kCannotTell) {
            text = text.substr(0, text.find(':')) + ": …";
        }
        kinds.push_back({text, hst::StatusCode(hst::check::StatusOf(verdict)),
                         [judgement](hst::PrintedReport& report) { report.Verdict(judgement); }});
    }
    for (const CompareVerdict verdict :
         {CompareVerdict::kSameBehaviour, CompareVerdict::kDifferent, CompareVerdict::kCannotTell}) {
        const Outcome outcome{verdict, "a clock cannot be scripted"};
        std::string text = *hst::compare::VerdictText(outcome);
        if (verdict == CompareVerdict::kCannotTell) {
            text = text.substr(0, text.find(':')) + ": …";
        }
        kinds.push_back({text, hst::StatusCode(hst::compare::StatusOf(verdict)),
                         [outcome](hst::PrintedReport& report) { report.Verdict(outcome); }});
    }
    return kinds;
}

TEST(PrintedReportTest, EachKindOfVerdictHasItsOwnExitStatus) {
    // What a build job must tell apart: a pass, a fault found, a run that could not judge.
    const std::map<std::string, int> expected = {
        {"compatible", 0},     {"names compatible; trial not run natively", 0}, {"same behaviour", 0},
        {"not compatible", 1}, {"different", 1},                                {"cannot tell: …", 3},
    };
    for (const Kind& kind : EveryVerdict()) {
        ASSERT_TRUE(expected.contains(kind.text)) << kind.text;
        EXPECT_EQ(kind.status, expected.at(kind.text)) << kind.text;
        const Printed run = Print(kind.print);
        EXPECT_EQ(run.status, kind.status) << kind.text;
        EXPECT_EQ(Count(run.printed, "verdict: "), 1u) << run.printed;
        // The line ends the output, reason and all.
        const std::string line = run.printed.substr(run.printed.rfind("verdict: "));
        const std::string head = kind.text.substr(0, kind.text.find(": …"));
        EXPECT_EQ(line.rfind("verdict: " + head, 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n');
    }
}

TEST(PrintedReportTest, AnInterruptedRunHasNoVerdictAndStatus130) {
    const Printed run = Print([](hst::PrintedReport& report) {
        report.CheckResult("this module's check", {hst::check::Verdict::kCompatible, ""});
        report.Verdict(hst::compare::Outcome{hst::compare::Verdict::kInterrupted, ""});
    });
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(Count(run.printed, "verdict"), 0u) << run.printed;
    EXPECT_NE(run.printed.find(std::string(hst::compare::kInterruptedLine) + "\n"), std::string::npos) << run.printed;
    EXPECT_FALSE(hst::compare::VerdictText({hst::compare::Verdict::kInterrupted, ""}));
}

TEST(PrintedReportTest, ARunWithoutAVerdictCannotTell) {
    const Printed run = Print([](hst::PrintedReport&) {});
    EXPECT_EQ(run.status, 3);
}

// With --against: both modules' checks, then the comparison. Only the comparison's line is a
// verdict, and it alone sets the status, whatever the checks said.
TEST(PrintedReportTest, AgainstPrintsOneVerdictLineThatSetsTheStatus) {
    using hst::check::Verdict;
    using hst::compare::Outcome;
    struct Row {
        Verdict ours, theirs;
        Outcome outcome;
        int status;
    };
    const Row rows[] = {
        {Verdict::kCompatible, Verdict::kCompatible, {hst::compare::Verdict::kSameBehaviour, ""}, 0},
        {Verdict::kCompatible, Verdict::kCompatible, {hst::compare::Verdict::kDifferent, ""}, 1},
        {Verdict::kNotCompatible, Verdict::kCompatible,
         {hst::compare::Verdict::kCannotTell, "this module did not pass its check"}, 3},
    };
    for (const Row& row : rows) {
        const Printed run = Print([&](hst::PrintedReport& report) {
            report.CheckResult("this module's check", {row.ours, ""});
            report.CheckResult("the other module's check", {row.theirs, ""});
            report.Verdict(row.outcome);
        });
        EXPECT_EQ(run.status, row.status) << run.printed;
        EXPECT_EQ(Count(run.printed, "verdict: "), 1u) << run.printed;
        EXPECT_NE(run.printed.find("\nthis module's check: " + hst::check::VerdictText({row.ours, ""}) + "\n"),
                  std::string::npos)
            << run.printed;
        EXPECT_NE(run.printed.find("\nthe other module's check: "), std::string::npos) << run.printed;
        EXPECT_EQ(run.printed.substr(run.printed.rfind('\n', run.printed.size() - 2) + 1),
                  "verdict: " + *hst::compare::VerdictText(row.outcome) + "\n");
    }
}

// The README's table: each row "| `verdict` | status | ...", and "(usage)", "(interrupted)".
std::map<std::string, int> ReadmeStatuses() {
    std::ifstream readme(HST_README);
    std::map<std::string, int> rows;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| ", 0) != 0) {
            continue;
        }
        const size_t second = line.find(" | ", 2);
        const size_t third = second == std::string::npos ? second : line.find(" |", second + 3);
        if (third == std::string::npos) {
            continue;
        }
        std::string verdict = line.substr(2, second - 2);
        const std::string status = line.substr(second + 3, third - second - 3);
        if (status.find_first_not_of("0123456789") != std::string::npos || status.empty()) {
            continue;
        }
        if (verdict.size() > 2 && verdict.front() == '`' && verdict.back() == '`') {
            verdict = verdict.substr(1, verdict.size() - 2);
        }
        rows[verdict] = std::stoi(status);
    }
    return rows;
}

TEST(PrintedReportTest, TheReadmesTableOfExitStatusesIsTheCodes) {
    std::map<std::string, int> code;
    for (const Kind& kind : EveryVerdict()) {
        code[kind.text] = kind.status;
    }
    code["(usage)"] = hst::StatusCode(hst::ExitStatus::kUsage);
    code["(interrupted)"] = hst::StatusCode(hst::compare::StatusOf(hst::compare::Verdict::kInterrupted));
    EXPECT_EQ(ReadmeStatuses(), code);
}

// Progress is rewritten in place on a console; in a file or a pipe every write would stay, so none
// is made there, and the findings around it come out whole.
TEST(PrintedReportTest, ShowsNoProgressInAFile) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    hst::PrintedReport report(file);
    report.Add({hst::Tag::kCompare, "", "seed 7, 300 sessions"});
    report.Progress("compare   100 of 300 sessions");
    report.Line("same behaviour on 300 sessions, 18980 calls");
    report.Verdict(hst::compare::Outcome{hst::compare::Verdict::kSameBehaviour, ""});
    EXPECT_EQ(Contents(file),
              "compare   seed 7, 300 sessions\nsame behaviour on 300 sessions, 18980 calls\nverdict: same behaviour\n");
    EXPECT_EQ(report.ExitStatus(), 0);
    std::fclose(file);
}

// On an 80-column console a long finding is cut at spaces, its continuation indented under the
// text, and a path is never cut; in a file each finding stays one line.
TEST(PrintedReportTest, WrapsLongLinesAtTheConsolesWidth) {
    const std::string path = "Z:\\a\\very\\long\\path\\to\\an\\engine\\folder\\that\\is\\longer\\than\\a\\line\\itself\\Velkor.dll";
    const hst::Finding finding{hst::Tag::kError, "names",
                               "the engine's Velkor.dll lacks 1 of the 26 names the module imports from it; Windows "
                               "would refuse to load the module (\"entry point not found\"): see " + path};
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        hst::PrintedReport report(file, hst::kConsoleWidth);
        report.Add(finding);
        report.Continue("shortest: from frequency 12884901895 per second, counter -1000, tick count 1000, and more words");
    }
    const std::string printed = Contents(file);
    std::fclose(file);
    std::istringstream lines(printed);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_GE(got.size(), 4u) << printed;
    EXPECT_EQ(got[0].rfind("ERROR     names: the engine's Velkor.dll lacks", 0), 0u) << printed;
    for (const std::string& line : got) {
        if (line != path && line.find(path) == std::string::npos) {
            EXPECT_LE(line.size(), hst::kConsoleWidth) << line;
        }
    }
    // The lines after each first one are indented: 10 under a finding, 12 under a continued line.
    EXPECT_EQ(got[1].rfind("          ", 0), 0u);
    EXPECT_NE(got[1][10], ' ');
    // The path that fits on no line stays whole and ends its line.
    EXPECT_NE(printed.find(" " + path + "\n"), std::string::npos) << printed;
    const size_t shortest = printed.find("\n          shortest: ");
    ASSERT_NE(shortest, std::string::npos) << printed;
    EXPECT_NE(printed.find("\n            ", shortest + 1), std::string::npos) << printed;
    // Nothing is lost or added but the line breaks and indents.
    std::string joined;
    for (const std::string& line : got) {
        joined += joined.empty() ? line : " " + line.substr(line.find_first_not_of(' '));
    }
    EXPECT_NE(joined.find(finding.text), std::string::npos) << joined;

    const std::vector<std::string> whole = hst::WrapLine(hst::FindingLine(finding), 1000);
    EXPECT_EQ(whole, std::vector<std::string>{hst::FindingLine(finding)});
}

}  // namespace
