/*
 * Puts two modules through the same planned sessions, groups what differs into kinds, and turns
 * the result into report lines and one verdict. Both RunComparison overloads check the clock
 * imports first, and go on to CompareModules when there is a runner. RunSessions then feeds a
 * Tally batch by batch, ReportNotes adds what the modules did outside their records, ReportKind
 * describes and shortens the kinds, and Conclude weighs the totals. The order matters: the
 * runner's notes are read after EndRuns and before shrinking, since shrinking uses the same runner
 * for more runs. An interruption or a clock that cannot be scripted ends the work before Conclude.
 */
#include "Comparison.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <tuple>
#include <vector>

#include "Batch.h"
#include "Plan.h"
#include "ProcessSnapshot.h"
#include "Shrink.h"

namespace hst::compare {
namespace {

// Shrinking re-runs a kind's session many times; past this many kinds a run would take minutes.
constexpr size_t kMaxShrunkKinds = 16;

// One sort of difference, identified by its key. The two counters count runs, so a session that
// shows the kind under both control words adds two to sessions and one to sessions24. The last two
// fields belong together and keep the values of the run that created the entry; later runs change
// the counters alone.
struct Kind {
    Key key;
    uint64_t sessions = 0;
    uint64_t sessions24 = 0;  // of them, at 24-bit precision
    Session first;            // the first session that showed it, for shrinking
    Difference difference;    // and its difference there
};

// What the run found: each kind's count and first session, and the sessions' totals.
class Tally {
public:
    // Takes the result of one run. A run that was not compared adds to notRun_ and nothing else,
    // so its calls stay out of the total that the verdict line prints. A compared run without a
    // difference still counts as compared, which is what later lets Conclude tell "no difference"
    // from "nothing ran".
    void Add(const Session& session, const SessionComparison& comparison) {
        if (!comparison.compared) {
            ++notRun_;
            return;
        }
        ++compared_;
        calls_ += comparison.calls;
        if (comparison.difference) {
            Kind& kind = KindOf(session, *comparison.difference);
            ++kind.sessions;
            kind.sessions24 += session.start.precision24 ? 1 : 0;
        }
    }

    const std::vector<Kind>& Kinds() const { return kinds_; }
    uint64_t Compared() const { return compared_; }
    uint64_t NotRun() const { return notRun_; }
    uint64_t Calls() const { return calls_; }
    // Counts kinds, not runs: a kind without a known explanation seen in 50 runs adds one. Kinds
    // with a known cause are left out, so they do not make the verdict "different".
    uint64_t Unknown() const {
        return static_cast<uint64_t>(std::ranges::count(kinds_, Known::kNone, [](const Kind& kind) { return kind.key.known; }));
    }

private:
    // Finds the entry for a key or makes it. The map holds positions in kinds_ rather than
    // pointers, because push_back may move the elements; for the same reason the returned
    // reference is good only until the next new kind. The size is passed before the push, so it is
    // the position the new entry will get: with two kinds present, the third is stored under 2.
    Kind& KindOf(const Session& session, const Difference& difference) {
        const auto [found, added] = index_.try_emplace(difference.key, kinds_.size());
        if (added) {
            kinds_.push_back(Kind{difference.key, 0, 0, session, difference});
        }
        return kinds_[found->second];
    }

    std::vector<Kind> kinds_;  // in the order first seen
    std::map<Key, size_t> index_;
    uint64_t compared_ = 0;
    uint64_t notRun_ = 0;
    uint64_t calls_ = 0;
};

std::string Sessions(uint64_t count) { return std::to_string(count) + (count == 1 ? " session" : " sessions"); }

// Each session runs twice, under the default x87 control word and at 24-bit precision: the runs
// of each that showed the kind.
std::string InSessions(const Kind& kind) {
    // The default-word count is what remains after the 24-bit runs: 5 runs with 2 of them at
    // 24-bit precision read "in 3 sessions under the default x87 control word and 2 at 24-bit
    // precision".
    return "in " + Sessions(kind.sessions - kind.sessions24) + " under the default x87 control word and " +
           std::to_string(kind.sessions24) + " at 24-bit precision";
}

// The tag follows the cause. The three causes named here are expected between builds and become
// notes; the default case is reported as a difference. Its wording comes from the difference's own
// text where it has one, else from the key. A new known cause needs its own case here, or it is
// tagged as different while Tally::Unknown leaves it out of the count.
Finding KindFinding(const Kind& kind) {
    switch (kind.key.known) {
    case Known::kMendedWrap:
        return {Tag::kNote, "compare",
                "the mended tick-count wrap, " + InSessions(kind) +
                    ": across the 2^32 wrap this module gives the true elapsed milliseconds, the other the plain "
                    "difference (about -4294967296)"};
    case Known::kX87Rounding:
        return {Tag::kNote, "compare",
                "x87 rounding, " + InSessions(kind) +
                    ": the other module computes with the x87 unit, this one in IEEE doubles; the results differ only "
                    "by rounding, at 24-bit precision and on counter readings beyond 2^53, which a double cannot "
                    "hold whole"};
    case Known::kPadding:
        return {Tag::kNote, "compare",
                "padding bytes, " + InSessions(kind) +
                    ": the modules leave other bytes in the object's padding, which no engine reads"};
    default:
        return {Tag::kDifferent, "compare",
                (kind.difference.kindText.empty() ? KindText(kind.key) : kind.difference.kindText) + ", " +
                    InSessions(kind)};
    }
}

// Steps are stored from 0 and shown from 1, so a stored step 0 reads "step 1".
std::string FirstLine(const Kind& kind) {
    return "first: session " + std::to_string(kind.first.start.number) +
           (kind.first.start.precision24 ? " at 24-bit precision" : "") + ", step " +
           std::to_string(kind.difference.step + 1) + ": " + kind.difference.detail;
}

// Writes the finding, then continuation lines that belong to it, so nothing else may be added to
// the report in between. A null shrinker means the kind lies past the limit on shrinking; it is
// still reported, with its first session.
void ReportKind(const Kind& kind, SessionRunner* shrinker, bool otherUsesX87, Report& report) {
    report.Add(KindFinding(kind));
    report.Continue(FirstLine(kind));
    if (shrinker == nullptr) {
        report.Continue("shortest: not sought past the first " + std::to_string(kMaxShrunkKinds) + " kinds");
        return;
    }
    if (kind.key.what == What::kProcessChange) {
        // A shorter session, run in a process the module has changed already, would not show it.
        report.Continue("shortest: not sought: a change of the process is made once in it (the first session of "
                        "each session child shows it)");
        return;
    }

    // The search starts from the session stored with the kind and looks for the difference stored
    // beside it, which is why the two must come from the same run.
    const Shortest shortest = Shrink(*shrinker, kind.first, kind.difference, otherUsesX87);
    report.Continue("shortest: " + ShortestStart(shortest.session) + ":");
    report.Continue("  " + ShortestSteps(shortest));
}

// Progress is optional: with no callback set this does nothing, so callers need not check.
void Tell(const Options& options, Progress::Stage stage, uint64_t done, uint64_t total) {
    if (options.progress) {
        options.progress(Progress{stage, done, total});
    }
}

std::string Bytes(uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// Takes a copy because it sorts. The list must not be empty, or the index would be out of range.
// With an even number of values it gives the upper of the two middle ones: for 1, 2, 3, 4 it is 3.
int32_t Median(std::vector<int32_t> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// What one module did beyond its records that the other did not: its output by call, what its
// load and unload changed of the process, the handles it left open, a pin.
std::vector<std::string> NoteDifferences(Side side, const RunNotes& notes, const RunNotes& others) {
    const std::string module(ModuleName(side));
    std::vector<std::string> lines;
    for (const OutputNote& note : notes.output) {
        // Output is matched by operation and stream. A match with the same bytes and calls is no
        // difference; anything else gives a line for this module, and the caller's second pass,
        // with the sides swapped, gives the other module's figures.
        const auto other = std::ranges::find_if(others.output, [&](const OutputNote& theirs) {
            return theirs.operation == note.operation && theirs.error == note.error;
        });
        if (other != others.output.end() && other->bytes == note.bytes && other->calls == note.calls) {
            continue;
        }
        // The total equals the largest write times the calls just when the calls all wrote the
        // same amount. With 3 calls, a largest write of 10 and 30 bytes in total the line says "10
        // bytes"; with 24 in total it says "up to 10 bytes".
        const bool even = note.most * note.calls == note.bytes;
        lines.push_back(module + " writes " + (even ? "" : "up to ") + Bytes(note.most) +
                        (note.error ? " to standard error in " : " to standard output in ") +
                        std::string(OperationName(note.operation)) + ", in " + std::to_string(note.calls) +
                        (note.calls == 1 ? " call" : " calls"));
    }
    // A module that wrote nothing gets no line; the difference is then told from the side that did
    // write.
    if (notes.outputAtLoad != others.outputAtLoad && notes.outputAtLoad > 0) {
        lines.push_back(module + " writes " + Bytes(notes.outputAtLoad) + " to standard output while it loads");
    }
    if (notes.outputAtUnload != others.outputAtUnload && notes.outputAtUnload > 0) {
        lines.push_back(module + " writes " + Bytes(notes.outputAtUnload) + " to standard output while it unloads");
    }
    for (const auto& [changes, theirs, when] :
         {std::tuple{notes.loadChanges, others.loadChanges, "while it loads"},
          std::tuple{notes.unloadChanges, others.unloadChanges, "while it unloads"}}) {
        for (const SnapshotRow& row : kSnapshotRows) {
            const uint32_t bit = ItemBit(row.item);
            // A change that both modules make to the same item is not listed, even if the values
            // they leave there are not alike: the test is on the item's bit alone.
            if ((changes.items & bit) != 0 && (theirs.items & bit) == 0) {
                const std::string text = changes.TextOf(bit);
                lines.push_back(module + " changes the process's " + row.name + " " + when +
                                (text.empty() ? "" : ": " + text));
            }
        }
    }
    // A child's count moves with the child's own work too, the same for both modules, and by what
    // the system makes once and keeps: Wine gives a lock a semaphore handle the first time two
    // threads meet at it, which a run may or may not do. The median over the children is the
    // module's, and a margin of a few handles is the system's.
    constexpr int32_t kHandleMargin = 4;
    // Median needs at least one value, so a side without a measured child skips the comparison.
    if (!notes.handlesLeft.empty() && !others.handlesLeft.empty()) {
        const int32_t mine = Median(notes.handlesLeft);
        const int32_t theirs = Median(others.handlesLeft);
        // The margin itself still passes: 12 against 8 gives no line, 13 against 8 gives "5
        // handles more". Since one median has to exceed the other, at most one side reports this.
        if (mine > theirs + kHandleMargin) {
            const int32_t more = mine - theirs;
            // This module's value first, as everywhere.
            const auto [first, second] = side == Side::kOurs ? std::pair{mine, theirs} : std::pair{theirs, mine};
            lines.push_back(module + " leaves " + std::to_string(more) + (more == 1 ? " handle" : " handles") +
                            " more open in its process (the median over the session children, from before their "
                            "first session to after their last: " +
                            std::to_string(first) + " vs " + std::to_string(second) +
                            "): an engine that runs for hours runs out of them");
        }
    }
    if (notes.stillLoaded && !others.stillLoaded) {
        lines.push_back(module + " stays loaded after FreeLibrary (it pinned itself): an engine cannot unload it, nor "
                                 "load another build in its place while it runs");
    }
    return lines;
}

// The point in a module's life at which a run ended. It is separate from Progress::Stage, which
// names the phase of the work shown to the user.
enum class Stage : uint8_t { kLoad, kUnload, kExit };

// Gives a line for a hang, an exit or a crash, and nullopt for other endings, such as a call that
// returned. The atExit flag matters just for the unload stage, where it moves the event from the
// unload to the end of the process.
std::optional<std::string> EndText(Side side, const EndNote& end, Stage stage) {
    const std::string module(ModuleName(side));
    const std::string where = stage == Stage::kLoad     ? "while it loads"
                              : stage == Stage::kExit   ? "at process exit, still loaded (as an engine that ends without unloading it)"
                              : end.atExit              ? "at process exit"
                                                        : "while it unloads";
    switch (end.how) {
    case EndNote::How::kHung: return module + " hangs " + where;
    case EndNote::How::kExited: return module + " ends the process (status " + std::to_string(end.status) + ") " + where;
    case EndNote::How::kCrashed:
        return module + " crashes " + where + " (status " + Hex32(end.status) + ")";
    default: return std::nullopt;
    }
}

// What the modules did beyond their records, said as differences; how many kinds.
uint64_t ReportNotes(const SessionRunner& runner, Report& report) {
    const std::array<RunNotes, 2> notes = {runner.Notes(Side::kOurs), runner.Notes(Side::kOther)};
    uint64_t kinds = 0;
    for (const Side side : {Side::kOurs, Side::kOther}) {
        const RunNotes& these = notes[static_cast<size_t>(side)];
        // Picks the opposite side's notes. This holds as long as Side::kOurs is 0 and Side::kOther
        // is 1, the order in which the array is filled.
        const RunNotes& others = notes[1 - static_cast<size_t>(side)];
        std::vector<std::string> lines = NoteDifferences(side, these, others);
        for (const auto& [end, theirs, stage] : {std::tuple{these.load, others.load, Stage::kLoad},
                                                 std::tuple{these.unload, others.unload, Stage::kUnload},
                                                 std::tuple{these.exit, others.exit, Stage::kExit}}) {
            // Compares the way a stage ended, not its status code. When one module crashed and the
            // other returned, the crash gives a line and the return gives none, so the event is
            // counted once.
            if (end.how != theirs.how || end.atExit != theirs.atExit) {
                if (std::optional<std::string> text = EndText(side, end, stage)) {
                    lines.push_back(*text);
                }
            }
        }
        for (const std::string& line : lines) {
            report.Add({Tag::kDifferent, "compare", line});
            ++kinds;
        }
    }
    return kinds;
}

// The children are ended; the program says the run was interrupted, in place of a verdict.
Outcome Interrupted() { return Outcome{Verdict::kInterrupted, ""}; }

// Every session of the run, batch by batch; nullopt, or the outcome when a module did not load.
std::optional<Outcome> RunSessions(SessionRunner& runner, const Options& options, Tally& tally, Report& report) {
    // At least one session per batch, since a step of 0 would keep the loop at the same session
    // for good.
    const uint32_t perBatch = std::max<uint32_t>(options.sessionsPerBatch, 1);
    for (uint32_t first = 0; first < options.sessions; first += perBatch) {
        // The plan holds two runs for each session, side by side, so a batch has twice as many
        // entries as sessions. The last batch may be smaller: 10 sessions in batches of 4 go as 4,
        // 4 and 2.
        const std::vector<Session> batch =
            MakeTwinnedPlan(options.seed, first, std::min(perBatch, options.sessions - first));
        const BatchStatus status = CompareBatch(runner, batch, true, [&](size_t index, const SessionComparison& comparison) {
            tally.Add(batch[index], comparison);
            // Progress counts sessions, so it moves on after the second run of a pair. In a batch
            // that starts at session 8, index 3 ends the second pair and reports 8 + 1 + 1 = 10
            // sessions done.
            if (index % 2 == 1) {
                Tell(options, Progress::Stage::kSessions, first + index / 2 + 1, options.sessions);
            }
        }, options.otherUsesX87);
        if (status == BatchStatus::kInterrupted) {
            return Interrupted();
        }
        // A module that does not load ends the whole run. If it is the other module and its load
        // crashed, hung or exited, that is behaviour that can be reported as different; in the
        // remaining cases there is nothing to compare and the verdict is "cannot tell".
        if (status != BatchStatus::kCompared) {
            const Side side = status == BatchStatus::kOursNotLoaded ? Side::kOurs : Side::kOther;
            if (side == Side::kOther && runner.Notes(side).load.how != EndNote::How::kReturned) {
                // This module loaded; the other's load crashed, hung or ended the process.
                ReportNotes(runner, report);
                report.Line("different: 1 kind");
                return Outcome{Verdict::kDifferent, ""};
            }
            report.Add({Tag::kError, "compare", std::string(ModuleName(side)) + " does not load in a session child"});
            return Outcome{Verdict::kCannotTell, "a module does not load in a session child"};
        }
    }
    return std::nullopt;
}

// Turns the totals into the verdict, and the order of the checks decides which one wins. Too many
// endings from outside come first, since they make the results doubtful, differences found
// included. Runs that were skipped give a warning and leave the verdict alone. The final line
// halves the compared runs and rounds up, so 7 runs, where one twin did not finish, count as 4
// sessions.
Outcome Conclude(const Tally& tally, uint64_t noted, int endedFromOutside, Report& report) {
    if (endedFromOutside > kOutsideEndsAllowed) {
        const std::string text = "session children were ended " + std::to_string(endedFromOutside) +
                                 " times by something other than either module (another program, or the machine)";
        report.Add({Tag::kError, "compare", text + ": run the comparison again"});
        return Outcome{Verdict::kCannotTell, text};
    }
    if (endedFromOutside > 0) {
        report.Add({Tag::kNote, "compare",
                    "a session child was ended by something other than either module; its session ran again in a "
                    "new one"});
    }
    if (tally.NotRun() > 0) {
        report.Add({Tag::kWarning, "compare",
                    std::to_string(tally.NotRun()) +
                        " runs of sessions (each runs under both control words) not run after repeated crashes or hangs"});
    }
    // A difference outranks the check for compared runs below: one found in the interfaces or the
    // notes stands even if no session ran to its end.
    if (const uint64_t unknown = tally.Unknown() + noted; unknown > 0) {
        report.Line("different: " + std::to_string(unknown) + (unknown == 1 ? " kind" : " kinds"));
        return Outcome{Verdict::kDifferent, ""};
    }
    if (tally.Compared() == 0) {
        report.Add({Tag::kError, "compare", "no session ran to its end in both modules"});
        return Outcome{Verdict::kCannotTell, "no session ran to its end in both modules"};
    }
    // Each session ran twice, once under each control word.
    report.Line("same behaviour on " + Sessions((tally.Compared() + 1) / 2) + ", " + std::to_string(tally.Calls()) +
                (tally.Calls() == 1 ? " call" : " calls"));
    return Outcome{Verdict::kSameBehaviour, ""};
}

std::string SeedLine(const Options& options, bool runs) {
    const std::string seed = std::to_string(options.seed);
    std::string line = "seed " + seed + ", " + Sessions(options.sessions);
    if (runs) {
        // The options that repeat it: the seed, and the number of sessions where it is not the default.
        const std::string sessions =
            options.sessions == kDefaultSessions ? "" : " --sessions " + std::to_string(options.sessions);
        const std::string repeat = "--seed " + seed + sessions;
        line += ", each under the default x87 control word and at 24-bit precision (" + repeat + " repeats it)";
    }
    return line;
}

}  // namespace

// The verdict in words, or nullopt after an interruption, which has none. The reason is used just
// for "cannot tell".
std::optional<std::string> VerdictText(const Outcome& outcome) {
    switch (outcome.verdict) {
    case Verdict::kSameBehaviour: return "same behaviour";
    case Verdict::kDifferent: return "different";
    case Verdict::kCannotTell: return "cannot tell: " + outcome.reason;
    case Verdict::kInterrupted: return std::nullopt;
    }
    // Reached if the value is none of the enumerators; it is then treated as "cannot tell".
    return "cannot tell: " + outcome.reason;
}

// Expects imports that were checked already. It leads from the sessions through the notes and the
// shrinking to the verdict.
Outcome CompareModules(SessionRunner& runner, const Options& options, Report& report) {
    Tally tally;
    const std::optional<Outcome> stopped = RunSessions(runner, options, tally, report);
    // The modules unload, and how is in the notes.
    runner.EndRuns();
    // Checked after EndRuns, so the children are ended on this path as well.
    if (stopped) {
        return *stopped;
    }
    if (runner.Interrupted()) {
        return Interrupted();
    }
    // A clock that is read outside the script makes differences in the results meaningless, so
    // this comes before any kind is reported.
    for (const Side side : {Side::kOurs, Side::kOther}) {
        if (runner.Notes(side).unscriptedClock) {
            report.Add({Tag::kError, "compare",
                        "cannot script the clock of " + std::string(ModuleName(side)) +
                            ": a library it imports from, not one of Windows' own, reads the time in a way the "
                            "comparison cannot script"});
            return Outcome{Verdict::kCannotTell, "a clock cannot be scripted"};
        }
    }
    // The larger of the two sides' counts, not their sum, is held against the limit. It is read
    // here so that shrinking cannot add to it.
    const int endedFromOutside = std::max(runner.Notes(Side::kOurs).endedFromOutside,
                                          runner.Notes(Side::kOther).endedFromOutside);
    // Before shrinking, whose re-runs are no sessions of the run.
    const uint64_t noted = ReportNotes(runner, report);
    const std::vector<Kind>& kinds = tally.Kinds();
    for (size_t k = 0; k < kinds.size(); ++k) {
        ReportKind(kinds[k], k < kMaxShrunkKinds ? &runner : nullptr, options.otherUsesX87, report);
        Tell(options, Progress::Stage::kShrinking, k + 1, kinds.size());
    }
    // Shrinking can be interrupted too; without this second check a verdict would follow kinds
    // whose shortest session was not fully sought.
    if (runner.Interrupted()) {
        return Interrupted();
    }
    // Kinds found before the sessions ran are added to those from the notes, so Conclude sees one
    // number for all that is not in the tally.
    return Conclude(tally, noted + static_cast<uint64_t>(options.kindsBefore), endedFromOutside, report);
}

Outcome RunComparison(const ModuleImports& ours, const ModuleImports& other, SessionRunner* runner,
                      const Options& options, Report& report) {
    report.Add({Tag::kCompare, "", SeedLine(options, runner != nullptr)});
    if (!CheckClockImports(ours, "this module", report) || !CheckClockImports(other, "the other module", report)) {
        return Outcome{Verdict::kCannotTell, "a clock cannot be scripted"};
    }
    if (runner == nullptr) {
        report.Add({Tag::kNote, "compare",
                    "not run natively: running the two modules needs Windows; run hst_check.exe there"});
        return Outcome{Verdict::kCannotTell, "the side-by-side run needs Windows"};
    }
    return CompareModules(*runner, options, report);
}

// Like the overload above, but it also compares the modules' interfaces. The options are taken by
// value because two of their fields are set here. The comparison comes before the check for a
// runner, so its findings are reported even where the modules cannot be run.
Outcome RunComparison(const ModuleImports& ours, const ModuleImports& other, const ModuleInterface& oursInterface,
                      const ModuleInterface& otherInterface, SessionRunner* runner, Options options, Report& report) {
    report.Add({Tag::kCompare, "", SeedLine(options, runner != nullptr)});
    if (!CheckClockImports(ours, "this module", report) || !CheckClockImports(other, "the other module", report)) {
        return Outcome{Verdict::kCannotTell, "a clock cannot be scripted"};
    }
    options.kindsBefore += CompareInterfaces(oursInterface, otherInterface, ours, other, report);
    // An interface that could not be read counts as using the x87 unit, as does one with at least
    // one x87 operation found.
    options.otherUsesX87 = !otherInterface.read || otherInterface.x87Arithmetic > 0;
    if (runner == nullptr) {
        report.Add({Tag::kNote, "compare",
                    "not run natively: running the two modules needs Windows; run hst_check.exe there"});
        return Outcome{Verdict::kCannotTell, "the side-by-side run needs Windows"};
    }
    return CompareModules(*runner, options, report);
}

// A seed from 0 to 999999, short enough to type again: the last six digits of the system clock's
// milliseconds, so 1700000123456 gives 123456. The values come round again after 1000 seconds, and
// two calls within one millisecond give the same seed.
uint64_t FreshSeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) % 1000000u;
}

}  // namespace hst::compare
