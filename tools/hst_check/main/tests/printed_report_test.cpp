// The exit status follows from the verdict line printed last, and from nothing else: a run that
// printed no verdict (a module ended it, or the tool stopped early) never exits with 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PrintedReport.h"

namespace {

struct Printed {
    const char* what;
    std::vector<std::string> verdicts;  // printed in this order
    int status;
};

TEST(PrintedReportTest, ExitsWithZeroOnlyAfterAPassingVerdict) {
    const Printed runs[] = {
        {"no verdict at all", {}, 1},
        {"compatible", {"compatible"}, 0},
        {"names compatible natively", {"names compatible; trial not run natively"}, 0},
        {"same behaviour", {"compatible", "compatible", "same behaviour"}, 0},
        {"not compatible", {"not compatible"}, 1},
        {"cannot tell", {"cannot tell: the module cannot be read"}, 1},
        {"different", {"compatible", "compatible", "different"}, 1},
        {"both modules pass, the comparison cannot tell", {"compatible", "compatible", "cannot tell: no sessions"}, 1},
        {"a module fails after a pass", {"compatible", "not compatible"}, 1},
        {"a passing word inside another verdict", {"not compatible; compatible"}, 1},
        {"names compatible without the rest of its line", {"names compatible"}, 1},
    };
    for (const Printed& run : runs) {
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        hst::PrintedReport report(stream);
        report.Add({hst::Tag::kOk, "trial", "channel deleted, module unloaded"});
        for (const std::string& verdict : run.verdicts) {
            report.Verdict(verdict);
        }
        EXPECT_EQ(report.ExitStatus(), run.status) << run.what;
        std::rewind(stream);
        std::string printed;
        for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
            printed += static_cast<char>(c);
        }
        std::fclose(stream);
        if (!run.verdicts.empty()) {
            EXPECT_NE(printed.find("verdict: " + run.verdicts.back() + "\n"), std::string::npos) << run.what;
        }
    }
}

}  // namespace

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

// Progress is rewritten in place on a console; in a file or a pipe every write would stay, so none
// is made there, and the findings around it come out whole.
TEST(PrintedReportTest, ShowsNoProgressInAFile) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    hst::PrintedReport report(file);
    report.Add({hst::Tag::kCompare, "", "seed 7, 300 sessions"});
    report.Progress("compare   100 of 300 sessions");
    report.Line("same behaviour on 300 sessions, 18980 calls");
    report.Verdict("same behaviour");
    EXPECT_EQ(Contents(file),
              "compare   seed 7, 300 sessions\nsame behaviour on 300 sessions, 18980 calls\nverdict: same behaviour\n");
    EXPECT_EQ(report.ExitStatus(), 0);
    std::fclose(file);
}

}  // namespace
