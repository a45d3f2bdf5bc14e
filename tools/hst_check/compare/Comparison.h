// The side-by-side comparison of two timer modules (hst_check --against) as a whole: both modules'
// clock imports checked, seeded sessions run on both and compared as they come in, each kind of
// difference counted and shown first as found, then as the shortest sequence that still shows it;
// what it finds said to a Report, and an outcome that the program turns into its verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ClockImports.h"
#include "ExitStatus.h"
#include "Interface.h"
#include "Findings.h"
#include "Runner.h"

namespace hst::compare {

inline constexpr uint32_t kDefaultSessions = 300;
// Memory does not grow with the sessions: only one batch of them is held at a time.
inline constexpr uint32_t kMaxSessions = 1000000;

struct Progress {
    enum class Stage : uint8_t { kSessions, kShrinking } stage = Stage::kSessions;
    uint64_t done = 0;   // sessions compared under both control words, or kinds shrunk
    uint64_t total = 0;  // sessions, or kinds to shrink
};

struct Options {
    uint64_t seed = 0;
    uint32_t sessions = kDefaultSessions;  // 1 to kMaxSessions
    // Sessions (each with its twin) run in one batch on both modules, a share of it in each lane:
    // a module's records of a session are held until the other's come in. The default run is one
    // batch, so a long run holds what the default does.
    uint32_t sessionsPerBatch = 300;
    // The other module's code has x87 arithmetic (InterfaceFacts::x87Arithmetic): only then is a
    // difference by rounding alone the known x87 kind.
    bool otherUsesX87 = true;
    // Kinds of difference found before the sessions (the interfaces'), counted into the verdict.
    int kindsBefore = 0;
    // Told after each session and each kind shrunk; null for none.
    std::function<void(const Progress&)> progress{};
};

// kInterrupted: Ctrl-C ended the run before it could conclude; it gives no verdict line, only a
// line that says so (kInterruptedLine), and exit status 130.
enum class Verdict : uint8_t { kSameBehaviour, kDifferent, kCannotTell, kInterrupted };

struct Outcome {
    Verdict verdict = Verdict::kCannotTell;
    std::string reason;  // for kCannotTell: "a clock cannot be scripted", ...
};
// "same behaviour", "different", "cannot tell: <reason>": what follows "verdict: ". Nothing for
// kInterrupted, which has no verdict.
std::optional<std::string> VerdictText(const Outcome& outcome);
inline constexpr std::string_view kInterruptedLine = "interrupted: the run was stopped before it was done; nothing was judged";

// The program's exit status after this outcome.
constexpr ExitStatus StatusOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::kSameBehaviour: return ExitStatus::kPassed;
    case Verdict::kDifferent: return ExitStatus::kFailed;
    case Verdict::kCannotTell: return ExitStatus::kCannotTell;
    case Verdict::kInterrupted: return ExitStatus::kInterrupted;
    }
    return ExitStatus::kCannotTell;
}

// The whole run: the seed line, both modules' clock imports, then the sessions on 'runner'. A null
// runner (a system that cannot run the modules) stops after the imports: cannot tell.
Outcome RunComparison(const ModuleImports& ours, const ModuleImports& other, SessionRunner* runner,
                      const Options& options, Report& report);
// The same, with both modules' interfaces compared before the sessions.
Outcome RunComparison(const ModuleImports& ours, const ModuleImports& other, const ModuleInterface& oursInterface,
                      const ModuleInterface& otherInterface, SessionRunner* runner, Options options, Report& report);

// The sessions alone, on both modules, compared and reported.
Outcome CompareModules(SessionRunner& runner, const Options& options, Report& report);

// A seed for a run that names none, from the clock; printed, so any run can be repeated.
uint64_t FreshSeed();

}  // namespace hst::compare
