// The one printer of findings and verdicts: each line on standard output as Findings.h lays it
// out, flushed as it is printed, so that what was found survives a process that dies after it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "Findings.h"

namespace hst {

class PrintedReport final : public Report {
public:
    explicit PrintedReport(std::FILE* stream = stdout) : stream_(stream) {}
    void Add(const Finding& finding) override { Print(FindingLine(finding)); }
    void Continue(std::string_view text) override { Print(ContinuedLine(text)); }
    void Heading(std::string_view text) override { Print(HeadingLine(text)); }
    void Line(std::string_view text) override { Print(text); }

    // A line of progress that the next line printed replaces: only on a console, where it is
    // rewritten in place; in a file or a pipe it would stay, so it is not shown there.
    void Progress(std::string_view text);

    // "verdict: <text>", last.
    void Verdict(std::string_view text);

    // The program's exit status, from the last verdict printed: 0 only after "compatible",
    // "names compatible; trial not run natively" or "same behaviour", so that a script reading
    // the status alone never takes a run that stopped early, or gave another verdict, for a pass.
    int ExitStatus() const { return passed_ ? 0 : 1; }

private:
    void Print(std::string_view line);
    std::FILE* stream_;
    size_t progressShown_ = 0;  // the width of the progress line on screen, 0 for none
    bool passed_ = false;
};

// Whether 'stream' is a console, not a file or a pipe.
bool IsConsole(std::FILE* stream);

// UTF-8 text on a stream as this system shows it (on a Windows console, through its wide functions).
void PrintText(std::FILE* stream, std::string_view text);

// A usage error or a failure of the tool itself, on standard error after standard output is
// flushed, so that the two keep their order on one console.
void PrintUsageError(std::string_view text);

}  // namespace hst
