// The one printer of findings and verdicts: each line on standard output as Findings.h lays it
// out, flushed as it is printed, so that what was found survives a process that dies after it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Comparison.h"
#include "ExitStatus.h"
#include "Findings.h"
#include "Verdict.h"

namespace hst {

class PrintedReport final : public Report {
public:
    // Lines longer than 'width' are wrapped at spaces (WrapLine); nothing for none. By default a
    // console's lines are wrapped at 80 columns, a file's or a pipe's are not, so that a script
    // reads each finding as one line.
    explicit PrintedReport(std::FILE* stream = stdout);
    PrintedReport(std::FILE* stream, std::optional<size_t> width) : stream_(stream), width_(width) {}
    void Add(const Finding& finding) override { Print(FindingLine(finding)); }
    void Continue(std::string_view text) override { Print(ContinuedLine(text)); }
    void Heading(std::string_view text) override { Print(HeadingLine(text)); }
    void Line(std::string_view text) override { Print(text); }

    // A line of progress that the next line printed replaces: only on a console, where it is
    // rewritten in place; in a file or a pipe it would stay, so it is not shown there.
    void Progress(std::string_view text);

    // "verdict: <text>", the run's one verdict line, last; it sets the exit status. An interrupted
    // comparison prints kInterruptedLine instead.
    void Verdict(const check::Judgement& judgement);
    void Verdict(const compare::Outcome& outcome);
    // One module's engine check within a longer run, as "<name>: <verdict text>": no verdict line,
    // since the run's verdict comes after it.
    void CheckResult(std::string_view name, const check::Judgement& judgement);

    // The program's exit status, from the verdict printed: a run that printed none (it stopped
    // early) cannot tell, and never passes.
    int ExitStatus() const { return StatusCode(status_); }

private:
    void Print(std::string_view line);
    std::FILE* stream_;
    std::optional<size_t> width_;
    size_t progressShown_ = 0;  // the width of the progress line on screen, 0 for none
    hst::ExitStatus status_ = hst::ExitStatus::kCannotTell;
};

// The width findings are wrapped at on a console: 80 columns, less the last, since a line that
// fills it moves the cursor on by itself and its line end then leaves an empty line.
inline constexpr size_t kConsoleWidth = 79;

// Whether 'stream' is a console, not a file or a pipe.
bool IsConsole(std::FILE* stream);

// UTF-8 text on a stream as this system shows it (on a Windows console, through its wide functions).
void PrintText(std::FILE* stream, std::string_view text);

// A usage error or a failure of the tool itself, on standard error after standard output is
// flushed, so that the two keep their order on one console.
void PrintUsageError(std::string_view text);

}  // namespace hst
