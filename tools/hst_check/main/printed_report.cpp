#include "PrintedReport.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#  include "WideText.h"
#else
#  include <unistd.h>
#endif

namespace hst {

void PrintText(std::FILE* stream, std::string_view text) {
#if defined(_WIN32)
    windows::Write(stream, text);
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
    std::fflush(stream);
}

PrintedReport::PrintedReport(std::FILE* stream)
    : stream_(stream), width_(IsConsole(stream) ? std::optional<size_t>(kConsoleWidth) : std::nullopt) {}

void PrintedReport::Verdict(const check::Judgement& judgement) {
    status_ = check::StatusOf(judgement.verdict);
    Print("verdict: " + check::VerdictText(judgement));
}

void PrintedReport::Verdict(const compare::Outcome& outcome) {
    status_ = compare::StatusOf(outcome.verdict);
    const std::optional<std::string> text = compare::VerdictText(outcome);
    Print(text ? "verdict: " + *text : std::string(compare::kInterruptedLine));
}

void PrintedReport::CheckResult(std::string_view name, const check::Judgement& judgement) {
    Print(std::string(name) + ": " + check::VerdictText(judgement));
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
    for (const std::string& piece : width_ ? WrapLine(line, *width_) : std::vector<std::string>{std::string(line)}) {
        text += piece + "\n";
    }
    PrintText(stream_, text);
}

void PrintUsageError(std::string_view text) {
    std::fflush(stdout);
    PrintText(stderr, "hst_check: " + std::string(text) + "\n");
}

}  // namespace hst
