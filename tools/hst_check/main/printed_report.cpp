#include "PrintedReport.h"

#include <algorithm>
#include <array>
#include <string>

#include "Verdict.h"

#if defined(_WIN32)
#  include "WideText.h"
#else
#  include <unistd.h>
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

bool IsConsole(std::FILE* stream) {
#if defined(_WIN32)
    return windows::IsConsole(stream);
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void PrintedReport::Progress(std::string_view text) {
    if (!IsConsole(stream_)) {
        return;
    }
    std::string line = "\r" + std::string(text);
    if (text.size() < progressShown_) {
        line.append(progressShown_ - text.size(), ' ');
    }
    PrintText(stream_, line);
    progressShown_ = text.size();
}

void PrintedReport::Print(std::string_view line) {
    std::string text;
    if (progressShown_ > 0) {
        text = "\r" + std::string(progressShown_, ' ') + "\r";
        progressShown_ = 0;
    }
    PrintText(stream_, text + std::string(line) + "\n");
}

void PrintUsageError(std::string_view text) {
    std::fflush(stdout);
    PrintText(stderr, "hst_check: " + std::string(text) + "\n");
}

}  // namespace hst
