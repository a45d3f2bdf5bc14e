// The engine check's verdicts and the line each is printed as.
#pragma once

#include <string>
#include <string_view>

namespace hst::check {

enum class Verdict {
    kCompatible,       // every check passed, the trial included
    kNamesCompatible,  // every check that runs here passed; the trial needs Windows
    kNotCompatible,
    kCannotTell,       // a file could not be read or judged
};

// A check's verdict and, for kCannotTell, why, as the verdict line gives it.
struct Judgement {
    Verdict verdict = Verdict::kCompatible;
    std::string reason;

    bool Passed() const { return verdict == Verdict::kCompatible || verdict == Verdict::kNamesCompatible; }
};

inline Judgement CannotTell(std::string reason) { return {Verdict::kCannotTell, std::move(reason)}; }

// "compatible", "cannot tell: <reason>", ...: what follows "verdict: ". The program's exit status
// follows from the line printed (main/PrintedReport.h).
std::string VerdictText(const Judgement& judgement);

}  // namespace hst::check
