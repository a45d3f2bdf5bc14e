// The comparison as a whole, through the runner seam, on models of modules: what the report says
// and the outcome for each kind of module an engine might be using today.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <regex>

#include "Comparison.h"
#include "ModelModule.h"
#include "StepText.h"

namespace hst::compare {
namespace {

using testing::Misdeed;
using testing::ModelRunner;
using testing::ModuleTraits;
using testing::Moment;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool IsCall(const Moment& moment, Slot slot) {
    return moment.step.kind == StepKind::kVirtual && moment.step.slot == slot && moment.target.live;
}

struct Ran {
    Outcome outcome;
    KeptReport report;
    std::vector<Progress> progress;
    int runs = 0;
    size_t longestRun = 0;

    // The three lines under the finding whose text starts with 'start': "first: ...",
    // "shortest: ..." and the shortest sequence; empty lines where there is no such finding.
    std::vector<std::string> Under(const std::string& start) const {
        const auto at = std::ranges::find_if(report.lines, [&](const std::string& line) { return line.starts_with(start); });
        if (report.lines.end() - at < 4) {
            return {"", "", ""};
        }
        return {at + 1, at + 4};
    }
    std::vector<const Finding*> Tagged(Tag tag) const {
        std::vector<const Finding*> found;
        for (const Finding& finding : report.findings) {
            if (finding.tag == tag) {
                found.push_back(&finding);
            }
        }
        return found;
    }
    // The differences but long use's: a module that differs in one operation differs over long
    // use too, a kind of its own in a session where the operation showed nothing before it.
    std::vector<const Finding*> BesideLongUse() const {
        std::vector<const Finding*> found = Tagged(Tag::kDifferent);
        std::erase_if(found, [](const Finding* finding) { return finding->text.starts_with(kLongUseResults); });
        return found;
    }
    bool DiffersOverLongUse() const { return BesideLongUse().size() < Tagged(Tag::kDifferent).size(); }

    static constexpr std::string_view kLongUseResults = "long use: what the nine operations return over ";
};

ModuleImports Scriptable(std::string path) {
    return ModuleImports{std::move(path), ModuleImports::Read::kRead,
                         {{"kernel32.dll", "QueryPerformanceCounter"}, {"kernel32.dll", "GetTickCount"}, {"msvcrt.dll", "malloc"}}};
}

Ran Compare(const ModuleTraits& other, Options options = Options{.seed = 7}, int maxRestarts = 100) {
    ModelRunner runner(ModuleTraits{}, other);
    runner.maxRestarts = maxRestarts;
    Ran run;
    options.progress = [&run](const Progress& progress) { run.progress.push_back(progress); };
    run.outcome = RunComparison(Scriptable("ours.dll"), Scriptable("other.dll"), &runner, options, run.report);
    run.runs = runner.runs;
    run.longestRun = runner.longestRun;
    return run;
}

// The non-clock steps of a run's sessions, each under both control words: every call of a run
// in which both modules agree throughout. Long use runs at the default control word only.
uint64_t CallsOf(uint64_t seed, uint32_t sessions) {
    uint64_t calls = 0;
    for (const Session& session : MakeTwinnedPlan(seed, 0, sessions)) {
        calls += static_cast<uint64_t>(std::ranges::count_if(session.steps, [&session](const Step& s) {
            return !IsClockStep(s) && !(s.kind == StepKind::kLong && session.start.precision24);
        }));
    }
    return calls;
}

// How many sessions of the run, counting both control words, hold a step for which 'shows' holds.
uint64_t SessionsWith(uint64_t seed, uint32_t sessions, const std::function<bool(const Step&)>& shows) {
    uint64_t count = 0;
    for (const Session& session : MakeTwinnedPlan(seed, 0, sessions)) {
        count += std::ranges::any_of(session.steps, shows) ? 1 : 0;
    }
    return count;
}

const char kSeedLine[] =
    "seed 7, 300 sessions, each under the default x87 control word and at 24-bit precision (--seed 7 repeats it)";

// The line names what repeats the run: the seed, and the sessions where they are not the default.
TEST(Comparison, TheSeedLineNamesWhatRepeatsTheRun) {
    const Ran run = Compare(ModuleTraits{}, Options{.seed = 3, .sessions = 5});
    ASSERT_FALSE(run.report.lines.empty());
    EXPECT_EQ(run.report.lines.front(),
              "seed 3, 5 sessions, each under the default x87 control word and at 24-bit precision (--seed 3 --sessions 5 "
              "repeats it)");
    EXPECT_EQ(run.outcome.verdict, Verdict::kSameBehaviour);
}

TEST(Comparison, TheSameModuleBehavesTheSame) {
    const Ran run = Compare(ModuleTraits{});
    EXPECT_EQ(run.outcome.verdict, Verdict::kSameBehaviour);
    EXPECT_EQ(VerdictText(run.outcome), "same behaviour");
    EXPECT_THAT(run.report.lines,
                ElementsAre(kSeedLine, "same behaviour on 300 sessions, " + std::to_string(CallsOf(7, 300)) + " calls"));
    ASSERT_EQ(run.report.findings.size(), 1u);
    EXPECT_EQ(run.report.findings[0].tag, Tag::kCompare);
}

// A module that crashes, hangs, damages the heap or ends the process in one call: one kind of
// difference, named by the call, shown first as found and then as its shortest sequence.
struct MisdeedCase {
    const char* what;
    ModuleTraits other;
    std::string kind;  // the difference's text up to ", in N sessions"
    // The sessions that hold the step it shows in, when the count is checked exactly.
    std::function<bool(const Step&)> shownBy = nullptr;
    // Patterns of the three lines under it ("first: ...", "shortest: ...", the sequence); empty:
    // not checked.
    std::array<std::string, 3> under = {};
};
void PrintTo(const MisdeedCase& c, std::ostream* out) { *out << c.what; }

class Misdeeds : public ::testing::TestWithParam<MisdeedCase> {};

TEST_P(Misdeeds, AreOneDifferenceNamingTheCallShrunkToItsShortestSequence) {
    const MisdeedCase& c = GetParam();
    const Ran run = Compare(c.other);
    ASSERT_EQ(run.Tagged(Tag::kDifferent).size(), 1u);
    const std::string& text = run.Tagged(Tag::kDifferent)[0]->text;
    EXPECT_THAT(text, StartsWith(c.kind + ", in "));
    if (c.shownBy) {
        const uint64_t sessions = SessionsWith(7, 300, c.shownBy);
        ASSERT_GT(sessions, 0u);
        EXPECT_EQ(text, c.kind + ", in " + std::to_string(sessions / 2) +
                            " sessions under the default x87 control word and " + std::to_string(sessions / 2) +
                            " at 24-bit precision");
    }
    const std::vector<std::string> under = run.Under(c.kind);
    ASSERT_EQ(under.size(), 3u);
    for (size_t i = 0; i < under.size(); ++i) {
        if (!c.under[i].empty()) {
            EXPECT_THAT(under[i], ContainsRegex(c.under[i])) << "line " << i << " under the difference";
        }
    }
    EXPECT_EQ(run.outcome.verdict, Verdict::kDifferent);
    EXPECT_EQ(VerdictText(run.outcome), "different");
    EXPECT_EQ(run.report.lines.back(), "different: 1 kind");
}

INSTANTIATE_TEST_SUITE_P(
    Comparison, Misdeeds,
    ::testing::Values(
        MisdeedCase{"crash",
                    ModuleTraits{.misdeed = [](const Moment& m) {
                        return IsCall(m, Slot::kSyncTime) && m.step.argument == -kInfinity ? Misdeed::kCrash
                                                                                           : Misdeed::kNone;
                    }},
                    "the other module crashes in SyncTime (exception 0xC0000005)",
                    [](const Step& s) {
                        return s.kind == StepKind::kVirtual && s.slot == Slot::kSyncTime && s.argument == -kInfinity;
                    },
                    {"^first: session [0-9]+( at 24-bit precision)?, step [0-9]+: [a-h]\\.SyncTime\\(-inf\\): the "
                     "other module crashes in SyncTime \\(exception 0xC0000005\\)$",
                     "^shortest: from frequency ",
                     // A timer made, and the call: nothing else is needed to crash it.
                     "^  [a-h] = [^;]+; [a-h]\\.SyncTime\\(-inf\\): the other module crashes"}},
        MisdeedCase{"hang",
                    ModuleTraits{.misdeed = [](const Moment& m) {
                        return IsCall(m, Slot::kGetFreqency) && m.target.Double(FieldId::kFrequency) == 1.0
                                   ? Misdeed::kHang
                                   : Misdeed::kNone;
                    }},
                    "the other module hangs in GetFreqency",
                    nullptr,
                    {"", "from frequency 1 per second",
                     "^  [a-h] = [^;]+; [a-h]\\.GetFreqency\\(\\): the other module hangs in GetFreqency$"}},
        MisdeedCase{"heap_damage",
                    ModuleTraits{.misdeed = [](const Moment& m) {
                        return IsCall(m, Slot::kResetTimer) && m.clock.fails ? Misdeed::kDamageHeap : Misdeed::kNone;
                    }},
                    "the other module damages the heap in ResetTimer",
                    nullptr,
                    {"", "", "^  ([a-h] = [^;]+; )+QueryPerformanceCounter fails; [a-h]\\.ResetTimer\\(\\): the other "
                             "module damages the heap in ResetTimer$"}},
        MisdeedCase{"process_end",
                    ModuleTraits{.exitStatus = 0, .misdeed = [](const Moment& m) {
                        return m.step.kind == StepKind::kGetType ? Misdeed::kExit : Misdeed::kNone;
                    }},
                    "the other module's process ends (status 0x00000000) in GetType",
                    nullptr,
                    {"", "", "^  GetType\\(\\): the other module's process ends \\(status 0x00000000\\) in GetType$"}}),
    [](const ::testing::TestParamInfo<MisdeedCase>& info) { return std::string(info.param.what); });

// A change of the process is made once in a process: a shorter session run in one the module has
// changed already would not show it, so the first session stands, and the report says why.
TEST(Comparison, AChangeOfTheProcessIsShownInItsFirstSessionNotShrunk) {
    const Ran run = Compare(ModuleTraits{.setsEnvironment = true}, Options{.seed = 7, .sessions = 20});
    EXPECT_EQ(run.outcome.verdict, Verdict::kDifferent);
    ASSERT_EQ(run.Tagged(Tag::kDifferent).size(), 1u);
    const std::string kind = "the other module changes the process's environment over a session (an engine's process "
                             "keeps the change)";
    EXPECT_THAT(run.Tagged(Tag::kDifferent)[0]->text, StartsWith(kind + ", in 20 sessions under the default"));
    const std::vector<std::string> under = run.Under(kind);
    ASSERT_EQ(under.size(), 3u);
    EXPECT_THAT(under[0], ContainsRegex("^first: session 0, step [0-9]+: the end of the session: the other module: "
                                        "environment: added HST_MODEL=1$"));
    EXPECT_EQ(under[1], "shortest: not sought: a change of the process is made once in it (the first session of each "
                        "session child shows it)");
    EXPECT_EQ(under[2], "different: 1 kind");
}

TEST(Comparison, TheMendedWrapIsANoteAndTheSameBehaviour) {
    const Ran run = Compare(ModuleTraits{.plainWrap = true});
    EXPECT_EQ(run.outcome.verdict, Verdict::kSameBehaviour);
    EXPECT_TRUE(run.Tagged(Tag::kDifferent).empty());
    ASSERT_EQ(run.Tagged(Tag::kNote).size(), 1u);
    EXPECT_THAT(run.Tagged(Tag::kNote)[0]->text,
                ContainsRegex("^the mended tick-count wrap, in [1-9][0-9]* sessions under the default x87 control word and "
                              "[1-9][0-9]* at 24-bit precision: "
                              "across the 2\\^32 wrap this module gives the true elapsed milliseconds, the other the "
                              "plain difference \\(about -4294967296\\)$"));
    const std::vector<std::string> under = run.Under("the mended tick-count wrap");
    ASSERT_EQ(under.size(), 3u);
    EXPECT_THAT(under[2], ContainsRegex("SetUseFastTimer\\(true\\); [^\n]*tick count [0-9]+ -> [0-9]+; [^\n]* vs -[0-9]"));
    EXPECT_THAT(run.report.lines.back(), StartsWith("same behaviour on 300 sessions, "));
}

// x87 rounding, at the default control word or at 24-bit precision: a note, the same behaviour.
struct X87Case {
    const char* what;
    ModuleTraits other;
    bool onlyAt24;            // every session it shows in is one at 24-bit precision
    std::string firstAbsent;  // not in the "first:" line
    std::string shortest;     // a pattern of the "shortest:" line
};
void PrintTo(const X87Case& c, std::ostream* out) { *out << c.what; }

class X87Rounding : public ::testing::TestWithParam<X87Case> {};

TEST_P(X87Rounding, IsANote) {
    const X87Case& c = GetParam();
    const Ran run = Compare(c.other);
    EXPECT_EQ(run.outcome.verdict, Verdict::kSameBehaviour);
    EXPECT_TRUE(run.Tagged(Tag::kDifferent).empty());
    ASSERT_EQ(run.Tagged(Tag::kNote).size(), 1u);
    std::smatch counts;
    const std::string& note = run.Tagged(Tag::kNote)[0]->text;
    ASSERT_TRUE(std::regex_search(
        note, counts,
        std::regex("^x87 rounding, in ([0-9]+) sessions? under the default x87 control word and ([0-9]+) at 24-bit")))
        << note;
    if (c.onlyAt24) {
        EXPECT_EQ(counts[1], "0");
        EXPECT_GT(std::stoi(counts[2]), 50);
    }
    const std::vector<std::string> under = run.Under("x87 rounding");
    ASSERT_EQ(under.size(), 3u);
    if (!c.firstAbsent.empty()) {
        EXPECT_THAT(under[0], Not(HasSubstr(c.firstAbsent)));
    }
    EXPECT_THAT(under[1], ContainsRegex(c.shortest));
}

INSTANTIATE_TEST_SUITE_P(
    Comparison, X87Rounding,
    ::testing::Values(
        // Only a counter past 2^53 rounds differently, which the x87 unit takes whole.
        X87Case{"default_control_word", ModuleTraits{.x87Exact = true}, false, " at 24-bit precision, step",
                "counter (9007199254740892|4611686018427387904)"},
        X87Case{"at_24_bit_precision", ModuleTraits{.x87At24 = true}, true, "", ", at 24-bit precision:"}),
    [](const ::testing::TestParamInfo<X87Case>& info) { return std::string(info.param.what); });

TEST(Comparison, AnUlpAtTheDefaultControlWordIsADifference) {
    const Ran run = Compare(ModuleTraits{.tickByReciprocal = true});
    EXPECT_EQ(run.outcome.verdict, Verdict::kDifferent);
    ASSERT_EQ(run.BesideLongUse().size(), 1u);
    EXPECT_TRUE(run.DiffersOverLongUse());
    // At 24-bit precision an ulp is within rounding, but the twin at the default control word
    // has already shown it for what it is: the same kind, in both twins of every session.
    std::smatch counts;
    const std::string& kind = run.BesideLongUse()[0]->text;
    ASSERT_TRUE(std::regex_search(
        kind, counts, std::regex("^GetTick: result, in ([0-9]+) sessions under the default x87 control word and ([0-9]+) at 24-bit")));
    EXPECT_EQ(counts[1], counts[2]);
    EXPECT_TRUE(run.Tagged(Tag::kNote).empty());
    EXPECT_THAT(run.Under("GetTick: result")[2], ContainsRegex("\\.GetTick\\(\\) = [^ ]+ vs [^ ]+$"));
}

TEST(Comparison, ARealDifferenceIsShownFirstAsFoundThenShortest) {
    const Ran run = Compare(ModuleTraits{.carryExcess = true});
    EXPECT_EQ(run.outcome.verdict, Verdict::kDifferent);
    ASSERT_EQ(run.BesideLongUse().size(), 1u);
    EXPECT_THAT(run.Tagged(Tag::kDifferent)[0]->text,
                ContainsRegex("^GetIfTimeHasPassed: PassedCount, in [0-9]+ sessions under the default x87 control word and [0-9]+ at "
                              "24-bit precision$"));
    const std::vector<std::string> under = run.Under("GetIfTimeHasPassed: PassedCount");
    ASSERT_EQ(under.size(), 3u);
    EXPECT_THAT(under[0], ContainsRegex("^first: session [0-9]+, step [0-9]+: [a-h]\\.GetIfTimeHasPassed\\([^)]*\\) = true; "
                                        "[a-h]\\.PassedCount 0 vs "));
    EXPECT_THAT(under[2], ContainsRegex("^  [a-h] = [^;]+; counter [-0-9]+ -> [-0-9]+; [a-h]\\.GetIfTimeHasPassed\\([^)]*\\) = true; "
                                        "[a-h]\\.PassedCount 0 vs [1-9][0-9]*$"));
    // The excess carried changes what GetIfTimeHasPassed answers over long use.
    ASSERT_TRUE(run.DiffersOverLongUse());
    EXPECT_EQ(run.report.lines.back(), "different: 2 kinds");
}

TEST(Comparison, KindsAreCountedApartInTheOrderFirstSeen) {
    ModuleTraits two{.carryExcess = true};
    two.misdeed = [](const Moment& m) {
        return IsCall(m, Slot::kSyncTime) && m.step.argument == -kInfinity ? Misdeed::kCrash : Misdeed::kNone;
    };
    const Ran run = Compare(two);
    ASSERT_EQ(run.BesideLongUse().size(), 2u);
    ASSERT_TRUE(run.DiffersOverLongUse());
    EXPECT_EQ(run.report.lines.back(), "different: 3 kinds");
    const Ran crashOnly = Compare(ModuleTraits{.misdeed = two.misdeed});
    const Ran carryOnly = Compare(ModuleTraits{.carryExcess = true});
    // A session shows one kind, its first: together, neither kind is seen in more sessions.
    for (const Finding* finding : run.BesideLongUse()) {
        EXPECT_TRUE(finding->text.starts_with("GetIfTimeHasPassed: PassedCount") ||
                    finding->text.starts_with("the other module crashes in SyncTime"));
    }
    EXPECT_NE(crashOnly.Tagged(Tag::kDifferent)[0]->text, carryOnly.Tagged(Tag::kDifferent)[0]->text);
}

TEST(Comparison, ACallThatRunsInOneModuleOnlyIsADifference) {
    const Ran run = Compare(ModuleTraits{.exportsCopyConstructor = false});
    ASSERT_FALSE(run.Tagged(Tag::kDifferent).empty());
    EXPECT_THAT(run.Tagged(Tag::kDifferent)[0]->text, StartsWith("the copy constructor: runs in this module only, in "));
    EXPECT_THAT(run.Under("the copy constructor: runs")[2],
                ContainsRegex("^  [a-h] = [^;]+; [a-h] = Zem_HighSpeedTimer\\([a-h]\\): the copy constructor: runs in this module only$"));
}

TEST(Comparison, AModuleThatDoesNotLoadCannotBeTold) {
    const Ran other = Compare(ModuleTraits{.loads = false});
    EXPECT_EQ(VerdictText(other.outcome), "cannot tell: a module does not load in a session child");
    EXPECT_THAT(other.report.lines, ElementsAre(kSeedLine, "the other module does not load in a session child"));
    EXPECT_EQ(other.report.findings.back().tag, Tag::kError);

    ModelRunner runner(ModuleTraits{.loads = false}, ModuleTraits{});
    KeptReport report;
    const Outcome ours = CompareModules(runner, Options{.seed = 7}, report);
    EXPECT_EQ(ours.verdict, Verdict::kCannotTell);
    EXPECT_THAT(report.lines, ElementsAre("this module does not load in a session child"));
}

TEST(Comparison, SessionsLeftAfterRepeatedCrashesAreNotRunAndSaidSo) {
    ModuleTraits always;
    always.misdeed = [](const Moment& m) { return m.step.kind == StepKind::kInitDll || m.step.kind == StepKind::kConstruct
                                                     ? Misdeed::kCrash : Misdeed::kNone; };
    const Ran run = Compare(always, Options{.seed = 7, .sessions = 20}, 5);
    const auto warnings = run.Tagged(Tag::kWarning);
    ASSERT_EQ(warnings.size(), 1u);
    // Six crashed sessions, the first and five restarts; the other 34 of 40 not run.
    EXPECT_EQ(warnings[0]->text, "34 runs of sessions (each runs under both control words) not run after repeated crashes or hangs");
    EXPECT_EQ(run.outcome.verdict, Verdict::kDifferent);
}

// A runner that never gets a session to run.
class NothingRuns final : public SessionRunner {
public:
    RunStatus Run(Side, std::span<const Session> sessions, const SessionSink& sink) override {
        for (uint32_t i = 0; i < sessions.size(); ++i) {
            sink(SessionRun{i, Ending::kNotRun, 0, {}});
        }
        return RunStatus::kRan;
    }
};

TEST(Comparison, NoSessionRunInBothCannotBeTold) {
    NothingRuns runner;
    KeptReport report;
    const Outcome outcome = CompareModules(runner, Options{.seed = 7, .sessions = 3}, report);
    EXPECT_EQ(VerdictText(outcome), "cannot tell: no session ran to its end in both modules");
    EXPECT_THAT(report.lines, ElementsAre("6 runs of sessions (each runs under both control words) not run after repeated crashes or hangs",
                                          "no session ran to its end in both modules"));
}

TEST(Comparison, WithoutARunnerTheFilesAreCheckedAndTheRunLeftToWindows) {
    KeptReport report;
    const Outcome outcome = RunComparison(Scriptable("ours.dll"), Scriptable("other.dll"), nullptr,
                                          Options{.seed = 5}, report);
    EXPECT_EQ(VerdictText(outcome), "cannot tell: the side-by-side run needs Windows");
    EXPECT_THAT(report.lines, ElementsAre("seed 5, 300 sessions",
                                          "not run natively: running the two modules needs Windows; run hst_check.exe there"));
    EXPECT_EQ(report.findings[1].tag, Tag::kNote);
    EXPECT_EQ(report.findings[1].area, "compare");
}

TEST(Comparison, AClockThatCannotBeScriptedStopsBeforeAnySession) {
    ModelRunner runner(ModuleTraits{}, ModuleTraits{});
    ModuleImports other = Scriptable("other.dll");
    other.imports.push_back({"winmm.dll", "timeGetTime"});
    KeptReport report;
    const Outcome outcome = RunComparison(Scriptable("ours.dll"), other, &runner, Options{.seed = 7}, report);
    EXPECT_EQ(VerdictText(outcome), "cannot tell: a clock cannot be scripted");
    EXPECT_THAT(report.lines, ElementsAre(kSeedLine, "cannot script the clock of the other module: it imports winmm.dll!timeGetTime"));
    EXPECT_EQ(runner.runs, 0);
}

TEST(Comparison, BatchesHoldOnlyTheirSessionsAndChangeNothingReported) {
    const Ran whole = Compare(ModuleTraits{.carryExcess = true}, Options{.seed = 7, .sessions = 40});
    const Ran batched = Compare(ModuleTraits{.carryExcess = true}, Options{.seed = 7, .sessions = 40, .sessionsPerBatch = 7});
    EXPECT_EQ(batched.report.lines, whole.report.lines);

    const Ran same = Compare(ModuleTraits{}, Options{.seed = 7, .sessions = 40, .sessionsPerBatch = 7});
    EXPECT_EQ(same.longestRun, 14u);  // seven sessions and their twins at a time
    EXPECT_EQ(same.runs, 2 * 6);      // 40 sessions in six batches, on each module
    EXPECT_EQ(same.report.lines.back(), "same behaviour on 40 sessions, " + std::to_string(CallsOf(7, 40)) + " calls");
}

// One session is "1 session", in every line that counts them.
TEST(Comparison, OneSessionIsCountedInTheSingular) {
    const Ran same = Compare(ModuleTraits{}, Options{.seed = 7, .sessions = 1});
    EXPECT_EQ(same.report.lines.front().rfind("seed 7, 1 session, ", 0), 0u) << same.report.lines.front();
    EXPECT_EQ(same.report.lines.back().rfind("same behaviour on 1 session, ", 0), 0u) << same.report.lines.back();
    for (const std::string& line : same.report.lines) {
        EXPECT_EQ(line.find(" 1 sessions"), std::string::npos) << line;
    }
}

TEST(Comparison, ProgressIsToldAfterEachSessionAndEachKindShrunk) {
    const Ran run = Compare(ModuleTraits{.carryExcess = true}, Options{.seed = 7, .sessions = 25, .sessionsPerBatch = 10});
    std::vector<uint64_t> sessions;
    std::vector<uint64_t> shrunk;
    for (const Progress& progress : run.progress) {
        (progress.stage == Progress::Stage::kSessions ? sessions : shrunk).push_back(progress.done);
        EXPECT_EQ(progress.total, progress.stage == Progress::Stage::kSessions ? 25u : 1u);
    }
    std::vector<uint64_t> expected(25);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(sessions, expected);
    EXPECT_EQ(shrunk, std::vector<uint64_t>{1});
}

TEST(Comparison, WideSessionsFindAModuleThatBreaksPastFourTimers) {
    ModuleTraits breaks;
    breaks.misdeed = [](const Moment& m) {
        const bool makes = m.step.kind == StepKind::kInitDll || m.step.kind == StepKind::kConstruct ||
                           m.step.kind == StepKind::kCopyConstruct;
        return makes && m.liveTimers >= 4 ? Misdeed::kCrash : Misdeed::kNone;
    };
    const Ran run = Compare(breaks);
    ASSERT_EQ(run.outcome.verdict, Verdict::kDifferent);
    EXPECT_THAT(run.Tagged(Tag::kDifferent)[0]->text, StartsWith("the other module crashes in "));
    // The shortest sequence makes the fifth timer.
    EXPECT_THAT(run.Under("the other module crashes in ")[2], ContainsRegex("^  ([a-h] = [^;]+; ){4}[e-h] = "));
}

// What only the sessions at scale show, each named by what an engine sees; the shortest sequence
// needs the step at scale and nothing after it.
TEST(Comparison, SessionsAtScaleFindWhatSmallSessionsCannot) {
    struct Case {
        const char* what;
        std::function<void(ModuleTraits&)> plant;
        std::string kind;
        std::string shortestStep;  // a pattern (ECMAScript) of the shortest sequence's last step
    };
    const std::vector<Case> cases = {
        {"null past eight timers", [](ModuleTraits& t) { t.timersLimit = 8; },
         "InitDLL: the timers it gives with hundreds alive at once (an engine with many channels gets null)",
         "InitDLL\\(\\) 300 times, every timer kept alive = 300 timers vs [0-8] timers$"},
        {"readings shared between threads", [](ModuleTraits& t) { t.sharedScratch = true; },
         "GetGoodTick: what each of 8 threads at once reads of its own timer (an engine's threads read each "
         "other's time)",
         "8 threads released at once, 20000 GetGoodTick\\(\\) and GetTick\\(\\) each on a timer of its own = "
         "GetGoodTick readings 0x[0-9A-F]{8}, GetTick readings 0x[0-9A-F]{8} vs GetGoodTick readings "},
        {"GetTick's counts shared between threads", [](ModuleTraits& t) { t.sharedCount = true; },
         "GetTick: what each of 8 threads at once reads of its own timer (an engine's threads read each other's "
         "time)",
         "8 threads released at once, 20000 GetGoodTick\\(\\) and GetTick\\(\\) each on a timer of its own = "
         "GetGoodTick readings (0x[0-9A-F]{8}), GetTick readings 0x[0-9A-F]{8} vs GetGoodTick readings \\1, "},
        // A timer's 5001st GetTime is far past any session's usual steps.
        {"GetTime as a float from a timer's 5001st call on", [](ModuleTraits& t) { t.floatTimeAfter = 5000; },
         "long use: what the nine operations return over 50000 calls on each of 4 timers (an engine that runs for "
         "hours gets another time)",
         "4 timers, 50000 calls of the nine operations each on a moving clock = results 0x[0-9A-F]{8}, fields "
         "(0x[0-9A-F]{8}) vs results 0x[0-9A-F]{8}, fields \\1$"},
    };
    for (const Case& c : cases) {
        ModuleTraits other;
        c.plant(other);
        const Ran run = Compare(other);
        ASSERT_EQ(run.outcome.verdict, Verdict::kDifferent) << c.what;
        ASSERT_EQ(run.Tagged(Tag::kDifferent).size(), 1u) << c.what << ": " << run.Tagged(Tag::kDifferent)[0]->text;
        EXPECT_THAT(run.Tagged(Tag::kDifferent)[0]->text, StartsWith(c.kind + ", in ")) << c.what;
        // ECMAScript, for its back-references: the digest that does not differ is the same on both sides.
        const std::string shortest = run.Under(c.kind)[2];
        EXPECT_TRUE(std::regex_search(shortest, std::regex(c.shortestStep))) << c.what << ": " << shortest;
    }
}

// Sessions at scale are about one in sixteen, and leave every other session as its seed made it.
TEST(Comparison, SessionsAtScaleAreAFewOfTheRun) {
    const uint64_t atScale = SessionsWith(7, 300, [](const Step& s) { return s.kind == StepKind::kCrowd; });
    EXPECT_GT(atScale, 2u * 300 / 32);
    EXPECT_LT(atScale, 2u * 300 / 8);
    // Long use about one in 32, apart from the rest at scale.
    const uint64_t long_ = SessionsWith(7, 300, [](const Step& s) { return s.kind == StepKind::kLong; });
    EXPECT_GT(long_, 2u * 300 / 64);
    EXPECT_LT(long_, 2u * 300 / 16);
}

// Time per call: the median of a session's calls of one operation, a finding only far beyond a
// loaded machine's noise (100-ns units).
TEST(Comparison, ACallThatTakesMillisecondsIsADifferenceOnlyFarPastThisModulesTime) {
    struct Case {
        uint32_t ours;
        uint32_t other;
        bool different;
    };
    for (const Case& c : {Case{0, 500000, true}, Case{100, 500000, true}, Case{0, 150000, false},
                          Case{1000, 500000, false}, Case{0, 0, false}}) {
        ModuleTraits ours;
        ours.getTickDuration = c.ours;
        ModuleTraits other;
        other.getTickDuration = c.other;
        ModelRunner runner(ours, other);
        KeptReport report;
        const Outcome outcome = RunComparison(Scriptable("ours.dll"), Scriptable("other.dll"), &runner,
                                              Options{.seed = 7, .sessions = 40}, report);
        const std::string context = std::to_string(c.ours) + " vs " + std::to_string(c.other);
        if (!c.different) {
            EXPECT_EQ(outcome.verdict, Verdict::kSameBehaviour) << context;
            continue;
        }
        ASSERT_EQ(outcome.verdict, Verdict::kDifferent) << context;
        std::vector<std::string> lines;
        for (const Finding& finding : report.findings) {
            if (finding.tag == Tag::kDifferent) {
                lines.push_back(finding.text);
            }
        }
        ASSERT_EQ(lines.size(), 1u) << context;
        EXPECT_THAT(lines[0], StartsWith("GetTick: the time a call takes (milliseconds where this module takes "
                                         "microseconds: the engine waits in every such call), in "))
            << context;
        // The shortest sequence: a timer and one call of it.
        EXPECT_THAT(report.lines, ::testing::Contains(ContainsRegex("^  [a-h] = [^:]+; [a-h]\\.GetTick\\(\\): GetTick: "
                                                                    "the time a call takes .*: median [0-9.]+ ms vs 50 ms over 1 call$")))
            << context;
    }
}

// A runner of models that also tells what each module did beyond its records, as the session
// children's runner does: output by call, a load or an unload that did not return.
class NotingRunner final : public SessionRunner {
public:
    NotingRunner(ModuleTraits ours, ModuleTraits other, std::array<RunNotes, 2> notes)
        : models_(std::move(ours), std::move(other)), notes_(std::move(notes)) {}
    RunStatus Run(Side side, std::span<const Session> sessions, const SessionSink& sink) override {
        if (side == Side::kOther && notes_[1].load.how != EndNote::How::kReturned) {
            return RunStatus::kNotLoaded;
        }
        return models_.Run(side, sessions, sink);
    }
    RunNotes Notes(Side side) const override { return notes_[static_cast<size_t>(side)]; }

private:
    ModelRunner models_;
    std::array<RunNotes, 2> notes_;
};

TEST(Comparison, WhatAModuleDidBeyondItsRecordsIsADifference) {
    struct Case {
        std::array<RunNotes, 2> notes;
        std::vector<std::string> differences;
        Verdict verdict;
    };
    RunNotes writes;
    writes.output = {{Operation::kGetTick, 1530, 1530 * 25, 25}, {Operation::kGetType, 3, 40, 20}};
    RunNotes writesAtLoad;
    writesAtLoad.outputAtLoad = 12;
    RunNotes crashesUnloading;
    crashesUnloading.unload = {EndNote::How::kCrashed, 0xC0000005u, false};
    RunNotes hangsAtExit;
    hangsAtExit.unload = {EndNote::How::kHung, 0, true};
    RunNotes hangsLoading;
    hangsLoading.load = {EndNote::How::kHung, 0, false};
    RunNotes exitsLoading;
    exitsLoading.load = {EndNote::How::kExited, 0, false};
    RunNotes writesErrors;
    writesErrors.output = {{Operation::kGetTick, 2, 632, 316, true}};
    RunNotes pinned;
    pinned.stillLoaded = true;
    // A child's own handles count in both, and a few the system makes once (a lock's semaphore) in
    // some children are no module's.
    RunNotes ownHandles;
    ownHandles.handlesLeft = {3, 3, 3, 2, 3, 3, 3, 3};
    RunNotes systemsOwn;
    systemsOwn.handlesLeft = {5, 4, 7, 5, 3, 6, 5, 4};
    RunNotes leaksHandles;
    leaksHandles.handlesLeft = {412, 388, 405, 397, 420, 391, 402, 399, 17};
    RunNotes crashesAtExitLoaded;
    crashesAtExitLoaded.exit = {EndNote::How::kCrashed, 0xC0000005u, true};
    const Case cases[] = {
        {{RunNotes{}, RunNotes{}}, {}, Verdict::kSameBehaviour},
        // The same output from both is no difference.
        {{writes, writes}, {}, Verdict::kSameBehaviour},
        {{RunNotes{}, writes},
         {"the other module writes 25 bytes to standard output in GetTick, in 1530 calls",
          "the other module writes up to 20 bytes to standard output in GetType, in 3 calls"},
         Verdict::kDifferent},
        {{writes, RunNotes{}},
         {"this module writes 25 bytes to standard output in GetTick, in 1530 calls",
          "this module writes up to 20 bytes to standard output in GetType, in 3 calls"},
         Verdict::kDifferent},
        {{RunNotes{}, writesAtLoad}, {"the other module writes 12 bytes to standard output while it loads"}, Verdict::kDifferent},
        {{RunNotes{}, crashesUnloading}, {"the other module crashes while it unloads (status 0xC0000005)"}, Verdict::kDifferent},
        {{RunNotes{}, hangsAtExit}, {"the other module hangs at process exit"}, Verdict::kDifferent},
        {{RunNotes{}, hangsLoading}, {"the other module hangs while it loads"}, Verdict::kDifferent},
        {{RunNotes{}, exitsLoading}, {"the other module ends the process (status 0) while it loads"}, Verdict::kDifferent},
        // Standard error is not standard output: the same bytes on the other stream differ.
        {{RunNotes{}, writesErrors}, {"the other module writes 316 bytes to standard error in GetTick, in 2 calls"},
         Verdict::kDifferent},
        {{writes, writesErrors},
         {"this module writes 25 bytes to standard output in GetTick, in 1530 calls",
          "this module writes up to 20 bytes to standard output in GetType, in 3 calls",
          "the other module writes 316 bytes to standard error in GetTick, in 2 calls"},
         Verdict::kDifferent},
        {{RunNotes{}, pinned},
         {"the other module stays loaded after FreeLibrary (it pinned itself): an engine cannot unload it, nor load "
          "another build in its place while it runs"},
         Verdict::kDifferent},
        {{ownHandles, systemsOwn}, {}, Verdict::kSameBehaviour},
        {{ownHandles, leaksHandles},
         {"the other module leaves 396 handles more open in its process (the median over the session children, from "
          "before their first session to after their last: 3 vs 399): an engine that runs for hours runs out of them"},
         Verdict::kDifferent},
        {{leaksHandles, ownHandles},
         {"this module leaves 396 handles more open in its process (the median over the session children, from "
          "before their first session to after their last: 399 vs 3): an engine that runs for hours runs out of them"},
         Verdict::kDifferent},
        {{RunNotes{}, crashesAtExitLoaded},
         {"the other module crashes at process exit, still loaded (as an engine that ends without unloading it) "
          "(status 0xC0000005)"},
         Verdict::kDifferent},
    };
    for (const Case& c : cases) {
        NotingRunner runner(ModuleTraits{}, ModuleTraits{}, c.notes);
        KeptReport report;
        const Outcome outcome =
            RunComparison(Scriptable("ours.dll"), Scriptable("other.dll"), &runner, Options{.seed = 7, .sessions = 20}, report);
        std::vector<std::string> differences;
        for (const Finding& finding : report.findings) {
            if (finding.tag == Tag::kDifferent) {
                differences.push_back(finding.text);
            }
        }
        EXPECT_EQ(differences, c.differences);
        EXPECT_EQ(outcome.verdict, c.verdict) << (c.differences.empty() ? "" : c.differences[0]);
        if (c.verdict == Verdict::kDifferent) {
            EXPECT_EQ(report.lines.back(), "different: " + std::to_string(c.differences.size()) +
                                               (c.differences.size() == 1 ? " kind" : " kinds"));
        }
    }
}

}  // namespace
}  // namespace hst::compare
