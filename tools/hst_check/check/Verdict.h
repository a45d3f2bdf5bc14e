// The engine check's verdicts and the line each is printed as.
#pragma once

#include <string>
#include <string_view>

#include "ExitStatus.h"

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

// "compatible", "cannot tell: <reason>", ...: what follows "verdict: ".
std::string VerdictText(const Judgement& judgement);

// The program's exit status after this verdict.
constexpr ExitStatus StatusOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::kCompatible:
    case Verdict::kNamesCompatible: return ExitStatus::kPassed;
    case Verdict::kNotCompatible: return ExitStatus::kFailed;
    case Verdict::kCannotTell: return ExitStatus::kCannotTell;
    }
    return ExitStatus::kCannotTell;
}

}  // namespace hst::check
