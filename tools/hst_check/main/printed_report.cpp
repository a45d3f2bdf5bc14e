#include "PrintedReport.h"

#include <algorithm>
#include <array>
#include <string>

#include "Verdict.h"

#if defined(_WIN32)
#  include "WideText.h"
#endif

namespace hst {

namespace {

// The verdicts after which the program exits with 0.
bool Passing(std::string_view verdict) {
    const std::array<std::string, 3> passing = {check::VerdictText({check::Verdict::kCompatible, ""}),
                                                check::VerdictText({check::Verdict::kNamesCompatible, ""}),
                                                "same behaviour"};
    return std::find(passing.begin(), passing.end(), verdict) != passing.end();
}

}  // namespace

void PrintText(std::FILE* stream, std::string_view text) {
#if defined(_WIN32)
    windows::Write(stream, text);
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
    std::fflush(stream);
}

void PrintedReport::Verdict(std::string_view text) {
    passed_ = Passing(text);
    Print("verdict: " + std::string(text));
}

void PrintedReport::Print(std::string_view line) { PrintText(stream_, std::string(line) + "\n"); }

void PrintUsageError(std::string_view text) {
    std::fflush(stdout);
    PrintText(stderr, "hst_check: " + std::string(text) + "\n");
}

}  // namespace hst
