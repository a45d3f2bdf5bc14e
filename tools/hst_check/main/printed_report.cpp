#include "PrintedReport.h"

#include <algorithm>
#include <array>
#include <string>

#include "Verdict.h"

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

void PrintedReport::Verdict(std::string_view text) {
    passed_ = Passing(text);
    Print("verdict: " + std::string(text));
}

void PrintedReport::Print(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

void PrintUsageError(std::string_view text) {
    std::fflush(stdout);
    std::fprintf(stderr, "hst_check: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace hst
