// One session's records compared: each kind of difference named by its key and shown with the
// step, on records of the model changed by hand where the other module would differ.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "ModelModule.h"
#include "SessionCompare.h"

namespace hst::compare {
namespace {

using testing::ModuleTraits;
using testing::RunModel;

// Checks CompareSession by running a small session once on the model, copying the run, and
// changing one or both copies by hand, so that only the planted difference is there to find.
// Compared holds the session and the two runs; a test edits their records, then reads the outcome
// through Compare or Found. Two suites do the same from tables of changes, one for values and
// bytes in the records, one for the gate's reports. Two tests run the model again with other
// traits instead of editing a copy. A record's index is its step's index, with one more record for
// the end of the session.
Step Call(StepKind kind, uint8_t target, uint8_t source = 0) { return Step{.kind = kind, .target = target, .source = source}; }
// The target is left at its default, which is timer a: the expected texts all read "a.GetTick()"
// and the like.
Step Virtual(Slot slot, double argument = 0.0) { return Step{.kind = StepKind::kVirtual, .slot = slot, .argument = argument}; }
Step Counter(int64_t value) { return Step{.kind = StepKind::kSetCounter, .value = value}; }

// a = InitDLL(); counter 0 -> 1500; a.GetTick(); b = Zem_HighSpeedTimer(a); GetType();
// a.GetIfTimeHasPassed(1.5): at 1000 counts a second.
Session Small(bool precision24 = false) {
    // The tests pick records by position in this list, so a step put in or moved shifts what they
    // change: GetTick must stay at 2, the copy at 3, GetType at 4. With six steps, index 6 is the
    // end of the session. 1500 counts at 1000 a second make GetTick answer 1.5.
    return Session{{.number = 4, .precision24 = precision24, .counter = 0, .frequency = 1000, .tickCount = 1000},
                   {Call(StepKind::kInitDll, 0), Counter(1500), Virtual(Slot::kGetTick),
                    Call(StepKind::kCopyConstruct, 1, 0), Call(StepKind::kGetType, 0),
                    Virtual(Slot::kGetIfTimeHasPassed, 1.5)}};
}

// The member order matters: members are initialised as declared, so the session must come before
// 'ours', which runs it, and 'ours' before 'other', which copies it. A test that replaces the
// session has to make both runs again.
struct Compared {
    Session session = Small();
    SessionRun ours = RunModel(ModuleTraits{}, session, 0);
    SessionRun other = ours;

    // Reads the members as they stand at the call, so a test can edit, compare, edit further and
    // compare again. 'defaultFirst' is the step at which the session's twin at the default control
    // word first differed, or nothing if it never did.
    SessionComparison Compare(std::optional<int> defaultFirst = std::nullopt) const {
        return CompareSession(session, ours, other, defaultFirst);
    }
    // The kind's text and the step's detail, "" when the records agree.
    std::pair<std::string, std::string> Found(std::optional<int> defaultFirst = std::nullopt) const {
        // Looks only at the difference, not at 'compared': a session that was not compared would
        // also give two empty strings, so the test for that case uses Compare itself.
        const SessionComparison comparison = Compare(defaultFirst);
        if (!comparison.difference) {
            return {"", ""};
        }
        return {KindText(comparison.difference->key), comparison.difference->detail};
    }
    // The other module's run ends before step 'step' ran: crashed in it, or hung or ended.
    void EndOther(size_t step, Ending ending) {
        // Keeps the records before 'step'. With step 2 those are InitDLL's and the counter's. A
        // step beyond the number of records would make resize add empty ones instead of cutting.
        other.records.resize(step);
        // Only a crash leaves a record for the step it happened in. For a hang or an exit the
        // records just stop, and the comparison has to place the ending at the step after the last
        // one.
        if (ending == Ending::kCrashed) {
            other.records.push_back(StepRecord{.session = 0, .step = static_cast<uint16_t>(step),
                                               .status = StepStatus::kCrashed, .code = 0xC0000094});
        }
        other.ending = ending;
        // Set for each ending, but only the text for kExited shows it; a crash is shown with the
        // code of its own record, 0xC0000094.
        other.exitStatus = 0xE06D7363;
    }
};

// The record for the end of the session is not counted as a call either: seven records, less that
// one and the counter's, give 5.
TEST(SessionCompare, TheSameRecordsAgreeAndCountTheCalls) {
    const Compared same;
    const SessionComparison comparison = same.Compare();
    EXPECT_TRUE(comparison.compared);
    EXPECT_FALSE(comparison.difference);
    EXPECT_EQ(comparison.calls, 5u);  // every step but the counter's
}

TEST(SessionCompare, AnEndingNamesTheModuleAndTheCall) {
    struct Case {
        size_t step;
        Ending ending;
        const char* kind;
    };
    // The last case ends at 6, one past the last step, so the crash falls in the closing deletion
    // and is named after that and not after a call.
    const Case cases[] = {
        {2, Ending::kCrashed, "the other module crashes in GetTick (exception 0xC0000094)"},
        {2, Ending::kHung, "the other module hangs in GetTick"},
        {2, Ending::kExited, "the other module's process ends (status 0xE06D7363) in GetTick"},
        {6, Ending::kCrashed, "the other module crashes in deleting the timers left at the end (exception 0xC0000094)"},
    };
    for (const Case& c : cases) {
        Compared compared;
        compared.EndOther(c.step, c.ending);
        const auto [kind, detail] = compared.Found();
        EXPECT_EQ(kind, c.kind);
        // The detail is the step as code, a colon and the kind's text. No result is shown for
        // GetTick, since the other module never gave one.
        EXPECT_EQ(detail, (c.step == 2 ? std::string("a.GetTick(): ") : std::string("the end of the session: ")) + c.kind);
    }
}

TEST(SessionCompare, BothModulesEndingAreOneKindNamingBoth) {
    Compared compared;
    compared.EndOther(2, Ending::kCrashed);
    // EndOther changes only 'other', so this module's run is cut by hand. Both runs now end at
    // step 2, one with a crash record and one without, and this module is named first.
    compared.ours.records.resize(2);
    compared.ours.ending = Ending::kHung;
    EXPECT_EQ(compared.Found().first,
              "this module hangs in GetTick; the other module crashes in GetTick (exception 0xC0000094)");
}

TEST(SessionCompare, HeapDamageAndOverrunNameTheModule) {
    Compared damaged;
    // All values in the record still match; the status alone makes the difference, and the run
    // goes on to its end. So damage is reported at the step that shows it, not only when a run
    // stops.
    damaged.other.records[3].status = StepStatus::kHeapDamaged;
    EXPECT_EQ(damaged.Found(), std::make_pair(std::string("the other module damages the heap in the copy constructor"),
                                              std::string("b = Zem_HighSpeedTimer(a): the other module damages the heap "
                                                          "in the copy constructor")));
    Compared overrun;
    // Here the fault is in this module's run, which checks that the text names the side by the
    // record it came from and does not blame the other module by default.
    overrun.ours.records[0].status = StepStatus::kStorageOverrun;
    EXPECT_EQ(overrun.Found().first, "this module writes past the class's 88 bytes in InitDLL");
}

TEST(SessionCompare, EachItemNamesItsKind) {
    Compared existence;
    // Timer b is made by the copy at step 3, so clearing 'live' there reads as the copy
    // constructor failing to make it.
    existence.other.records[3].timers[1].live = false;
    EXPECT_EQ(existence.Found().first, "the copy constructor: whether timer b exists");

    Compared skipped;
    skipped.other.records[3].status = StepStatus::kSkipped;
    EXPECT_EQ(skipped.Found().first, "the copy constructor: runs in this module only");

    Compared record;
    // The kind stops at "the record", while the byte's offset and its two values go in the detail.
    // Differences at other offsets can thus fall under one kind.
    record.other.records[4].typeRecord[0x10] = 0;
    EXPECT_EQ(record.Found(), std::make_pair(std::string("GetType: the record"),
                                             std::string("GetType(); record byte 0x10: 0x5A vs 0x00")));

    Compared another;
    // GetType works on no timer, so a change in b counts as another timer's and not as the call's
    // own.
    another.other.records[4].timers[1].SetDouble(FieldId::kTimeCount, 2.5);
    EXPECT_EQ(another.Found(), std::make_pair(std::string("GetType: another timer's TimeCount"),
                                              std::string("GetType(); b.TimeCount 0 vs 2.5")));

    Compared result;
    result.other.records[2].SetResult(1.25);
    // Both the result and a field differ here. The result gives the kind its name, and the detail
    // lists both, so the field is not lost.
    result.other.records[2].timers[0].SetDouble(FieldId::kLastCount, 1250.0);
    EXPECT_EQ(result.Found(), std::make_pair(std::string("GetTick: result"),
                                             std::string("a.GetTick() = 1.5 vs 1.25; a.LastCount 1500 vs 1250")));

    Compared flag;
    // The result agrees this time, so it is printed once, as "= 1.5" without "vs", and the field
    // names the kind.
    flag.other.records[2].timers[0].SetFlag(FieldId::kUseFastTimer, true);
    EXPECT_EQ(flag.Found(), std::make_pair(std::string("GetTick: UseFastTimer"),
                                           std::string("a.GetTick() = 1.5; a.UseFastTimer 0 vs 1")));
}

TEST(SessionCompare, OnlyTheFirstDifferenceCounts) {
    Compared twice;
    twice.other.records[2].SetResult(1.25);
    // Heap damage is the graver finding, but it comes at step 5, after the difference at step 2,
    // and order decides. Once two runs differ, what follows may only be a consequence.
    twice.other.records[5].status = StepStatus::kHeapDamaged;
    const SessionComparison comparison = twice.Compare();
    ASSERT_TRUE(comparison.difference);
    EXPECT_EQ(comparison.difference->step, 2);
    EXPECT_EQ(comparison.calls, 1u);  // InitDLL agreed before it
}

// At 1000 counts a second, 1500 counts against an interval of 1.5: a quotient a rounding away
// from the interval, which the other module answers the other way.
Compared FlippedAnswer(bool precision24) {
    // The default runs were made from Small(), so the new session needs both runs made again
    // below.
    Compared flipped;
    flipped.session = Session{{.precision24 = precision24, .counter = 0, .frequency = 1000},
                              {Call(StepKind::kInitDll, 0), Counter(1500), Virtual(Slot::kGetIfTimeHasPassed, 1.5)}};
    flipped.ours = RunModel(ModuleTraits{}, flipped.session, 0);
    flipped.other = flipped.ours;
    // The answer and the count change together, as one flipped decision would change them: with
    // "false" the 1500 counts stay in PassedCount, with "true" they are used up and 0 is left.
    flipped.other.records[2].SetResult(true);
    flipped.other.records[2].timers[0].SetDouble(FieldId::kPassedCount, 0.0);
    return flipped;
}

// The same change to the records is judged by the session's precision alone: at 24 bits it is the
// known rounding kind, at the default it is a plain difference of the result.
TEST(SessionCompare, AnAnswerFlippedByRoundingIsX87RoundingOnlyAt24Bits) {
    EXPECT_EQ(FlippedAnswer(true).Found().first, "x87 rounding");
    EXPECT_EQ(FlippedAnswer(true).Found().second,
              "a.GetIfTimeHasPassed(1.5) = false vs true; a.PassedCount 1500 vs 0");
    EXPECT_EQ(FlippedAnswer(false).Found().first, "GetIfTimeHasPassed: result");
    // Nor at 24 bits once the twin at the default control word differed at or before it.
    EXPECT_EQ(FlippedAnswer(true).Found(2).first, "GetIfTimeHasPassed: result");
    // A twin that first differs at step 3 does so after the flipped answer at step 2, so rounding
    // still explains the answer. The case above, with 2, is the limit.
    EXPECT_EQ(FlippedAnswer(true).Found(3).first, "x87 rounding");
}

TEST(SessionCompare, ASessionEitherModuleDidNotRunIsNotCompared) {
    Compared notRun;
    // No records at all on the other side, which is not the same as records that differ. A caller
    // must look at 'compared' before it takes a missing difference for agreement.
    notRun.other = SessionRun{0, Ending::kNotRun, 0, {}};
    const SessionComparison comparison = notRun.Compare();
    EXPECT_FALSE(comparison.compared);
    EXPECT_FALSE(comparison.difference);
}

TEST(SessionCompare, KindsAreKeyedByWhatDiffersNotByText) {
    Compared first;
    first.other.records[2].SetResult(1.25);
    Compared second;
    second.other.records[2].SetResult(-7.0);
    Compared field;
    field.other.records[2].timers[0].SetDouble(FieldId::kLastCount, 1.0);
    const Key a = first.Compare().difference->key;
    // 1.25 and -7.0 are both wrong results of GetTick and share one key, so they are grouped as
    // one kind; a wrong LastCount in the same call is another key.
    EXPECT_EQ(a, second.Compare().difference->key);
    EXPECT_NE(a, field.Compare().difference->key);
    EXPECT_EQ(FirstUnknownStep(first.Compare()), 2);
    // A known kind gives no step here although the sessions do differ: FirstUnknownStep passes
    // over differences that are already explained.
    EXPECT_EQ(FirstUnknownStep(FlippedAnswer(true).Compare()), std::nullopt);
}

}  // namespace
}  // namespace hst::compare

namespace hst::compare {
namespace {

// The step index of each kind in Small(): a = InitDLL() 0, a.GetTick() 2, the copy 3, GetType 4.
struct Beyond {
    // Also used as the test's name, for which GoogleTest takes only letters, digits and
    // underscores.
    const char* what;
    // Gets the other module's run only, a fresh copy of this module's for each case.
    std::function<void(SessionRun&)> change;
    const char* kind;
};
// A case shows by its name in the test list and in failures, not as its bytes.
void PrintTo(const Beyond& c, std::ostream* out) { *out << c.what; }

class BeyondTheFields : public ::testing::TestWithParam<Beyond> {};

TEST_P(BeyondTheFields, IsNamedAsWhatTheEngineSees) {
    Compared compared;
    GetParam().change(compared.other);
    EXPECT_EQ(compared.Found().first, GetParam().kind);
}

// In record 3, timers[1] is b, the copy being made, and timers[0] is its source a, hence "another
// timer". Thread affinity and priority are changed in the last record and their kinds name no
// call; heap bytes changed in that same record are named after the closing deletion.
INSTANTIATE_TEST_SUITE_P(
    Records, BeyondTheFields,
    ::testing::Values(
        Beyond{"base_part", [](SessionRun& run) { run.records[3].timers[1].bytes[0x04] = 'X'; },
               "the copy constructor: the timer's base part (the engine's state)"},
        Beyond{"another_timers_table",
               [](SessionRun& run) { run.records[3].timers[0].bytes[0] = static_cast<uint8_t>(VirtualTable::kModules); },
               "the copy constructor: another timer's virtual table pointer"},
        Beyond{"record_place", [](SessionRun& run) { run.records[4].typePlace = kTypeInModule; },
               "GetType: whether the record lies in the module"},
        Beyond{"control_word", [](SessionRun& run) { run.records[2].observed[Observed::kControlWord] = 0x007F; },
               "GetTick: the caller's x87 control word after the call"},
        Beyond{"affinity", [](SessionRun& run) { run.records.back().observed[Observed::kThreadAffinity] = 1; },
               "the calling thread's affinity, read after each session"},
        Beyond{"priority", [](SessionRun& run) { run.records.back().observed[Observed::kThreadPriority] = 2; },
               "the calling thread's priority, read after each session"},
        Beyond{"last_error", [](SessionRun& run) { run.records[2].observed[Observed::kLastError] = kLastErrorMark; },
               "GetTick: the last-error value after the call"},
        Beyond{"clock_calls", [](SessionRun& run) { run.records[2].observed[Observed::kCounterCalls] = 2; },
               "GetTick: calls of QueryPerformanceCounter"},
        Beyond{"virtual_calls", [](SessionRun& run) { run.records[2].observed[Observed::kGetGoodTickCalls] = 1; },
               "GetTick: calls through the table of a derived class to GetGoodTick"},
        Beyond{"heap_blocks", [](SessionRun& run) { run.records[0].observed[Observed::kHeapBlocks] = 2; },
               "InitDLL: heap blocks the module holds"},
        Beyond{"held_at_the_end", [](SessionRun& run) { run.records.back().observed[Observed::kHeapBytes] = 64; },
               "deleting the timers left at the end: heap bytes the module holds"}),
    [](const ::testing::TestParamInfo<Beyond>& info) { return std::string(info.param.what); });

TEST(SessionCompare, TheMxcsrsStickyFlagsAreNoDifference) {
    Compared compared;
    // 0x1FA0 is 0x1F80 with bit 0x20, the precision flag, one of the six exception flags in the
    // low bits. They record past arithmetic, while the bits above them set how later arithmetic
    // behaves, as the second half shows.
    compared.ours.records[2].observed[Observed::kMxcsr] = 0x1FA0;
    compared.other.records[2].observed[Observed::kMxcsr] = 0x1F80;
    EXPECT_EQ(compared.Found().first, "");
    compared.other.records[2].observed[Observed::kMxcsr] = 0x9F80;  // flush to zero set
    EXPECT_EQ(compared.Found().first, "GetTick: the caller's MXCSR after the call");
}

// A known kind explains values, nothing else: the mended wrap's step with the last error left
// too is a difference of the last error.
TEST(SessionCompare, AKnownKindHidesNothingElseThatDiffersInItsStep) {
    // The tick count goes back by one between the two GetTime calls, from 4294967294 to
    // 4294967293. The two models differ only in the plainWrap trait, so the difference found comes
    // from there.
    const Session session{{.number = 9, .counter = -1000, .frequency = 12884901895, .tickCount = 1000},
                          {Call(StepKind::kInitDll, 0), Step{.kind = StepKind::kVirtual, .slot = Slot::kSetUseFastTimer, .flag = true},
                           Step{.kind = StepKind::kSetTickCount, .value = 4294967294}, Virtual(Slot::kGetTime),
                           Step{.kind = StepKind::kSetTickCount, .value = 4294967293}, Virtual(Slot::kGetTime)}};
    const SessionRun ours = RunModel(ModuleTraits{}, session, 0);
    SessionRun other = RunModel(ModuleTraits{.plainWrap = true}, session, 0);
    const SessionComparison wrap = CompareSession(session, ours, other, std::nullopt);
    ASSERT_TRUE(wrap.difference);
    ASSERT_EQ(wrap.difference->key.known, Known::kMendedWrap);
    // The step is taken from the first comparison and not written down, so that the second
    // difference is sure to land in the step that has the known one.
    const size_t at = static_cast<size_t>(wrap.difference->step);
    // Five more than this module's own value differs from it whatever the model left there. The
    // wrap's values stay as they were, so both differences are in the step.
    other.records[at].observed[Observed::kLastError] = ours.records[at].observed[Observed::kLastError] + 5;
    const SessionComparison both = CompareSession(session, ours, other, std::nullopt);
    ASSERT_TRUE(both.difference);
    EXPECT_EQ(both.difference->step, wrap.difference->step);
    EXPECT_EQ(KindText(both.difference->key), "GetTime: the last-error value after the call");
}

TEST(SessionCompare, PaddingAloneIsTheKnownPaddingKind) {
    Compared compared;
    // 0x49 is the byte straight after the UseFastTimer flag. It holds no field, so a different
    // value there is a known kind and not a difference in what the timer stores.
    compared.other.records[3].timers[1].bytes[0x49] = kPoison;
    const SessionComparison padding = compared.Compare();
    ASSERT_TRUE(padding.difference);
    EXPECT_EQ(padding.difference->key.known, Known::kPadding);
    EXPECT_NE(padding.difference->detail.find("b.padding after UseFastTimer byte 0x49: 0x00 vs 0xCD"), std::string::npos);
    // With a field that differs too, the field names the kind.
    compared.other.records[3].timers[1].bytes[0x04] = 'X';
    // Byte 0x49 is still changed as well, so this shows that padding gives way to the base part
    // when both differ.
    EXPECT_EQ(compared.Found().first, "the copy constructor: the timer's base part (the engine's state)");
}

// Counter readings past 2^53 at the default control word, where the x87 unit's exact difference
// and an integer difference give the same counts: the x87 kind only for a module with x87 code.
TEST(SessionCompare, AnExactDifferenceIsX87OnlyFromX87Code) {
    // Neither reading fits a double. Rounded to nearest even, 2^53 + 1 becomes 2^53 and 2^53 + 3
    // becomes 2^53 + 4, so subtracting after the conversion gives 4 counts where the exact
    // difference is 2.
    const Session session{{.number = 1, .counter = (int64_t{1} << 53) + 1, .frequency = 1000},
                          {Call(StepKind::kInitDll, 0), Counter((int64_t{1} << 53) + 3), Virtual(Slot::kGetGoodTick)}};
    const SessionRun ours = RunModel(ModuleTraits{}, session, 0);
    const SessionRun exact = RunModel(ModuleTraits{.x87Exact = true}, session, 0);
    // The last argument says whether the other module has x87 code. The two comparisons use the
    // same records, so that argument alone decides between the kinds.
    const SessionComparison x87 = CompareSession(session, ours, exact, std::nullopt, true);
    ASSERT_TRUE(x87.difference);
    EXPECT_EQ(KindText(x87.difference->key), "x87 rounding");
    const SessionComparison integer = CompareSession(session, ours, exact, std::nullopt, false);
    ASSERT_TRUE(integer.difference);
    EXPECT_EQ(KindText(integer.difference->key), "GetGoodTick: result (by rounding, without the x87 unit)");
}

// What the call gate saw a call do to the caller's registers, stack and flags.
struct Breach {
    std::string_view what;
    // Takes the whole Compared, unlike the table above, because some breaches are put in this
    // module's run or in both.
    std::function<void(Compared&)> change;
    bool otherUsesX87;
    std::string_view line;  // the kind's line, "" for none, "x87" for the known x87 kind
};

class ConventionBreaches : public ::testing::TestWithParam<Breach> {};

TEST_P(ConventionBreaches, AreNamedByTheCallAndTheRegisterOrFlag) {
    Compared compared;
    GetParam().change(compared);
    // Calls CompareSession directly, since Compare has no way to pass 'otherUsesX87'.
    const SessionComparison comparison = CompareSession(compared.session, compared.ours, compared.other,
                                                        std::nullopt, GetParam().otherUsesX87);
    const std::string_view line = GetParam().line;
    if (line.empty()) {
        // The detail is read only if the check fails, and then the difference is there to be read.
        EXPECT_FALSE(comparison.difference) << comparison.difference->detail;
        return;
    }
    ASSERT_TRUE(comparison.difference);
    if (line == "x87") {
        EXPECT_EQ(comparison.difference->key.known, Known::kX87Rounding);
        return;
    }
    EXPECT_EQ(comparison.difference->kindText, line);
    // The cases with a line of their own all change record 2, so GetTick is the call to be blamed.
    EXPECT_EQ(comparison.difference->step, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ConventionBreaches,
    ::testing::Values(
        Breach{"edi", [](Compared& c) {
                   c.other.records[2].gate.breaches = gate::kEdiChanged;
                   c.other.records[2].gate.edi = 0x1234;
               }, true, "the other module's GetTick returns with EDI changed: an engine built with MSVC keeps its own values there"},
        Breach{"direction_flag_in_ours", [](Compared& c) { c.ours.records[2].gate.breaches = gate::kDirectionFlag; }, false,
               "this module's GetTick returns with the direction flag set: code built with MSVC takes it as clear, and "
               "its next string copy runs backwards"},
        Breach{"both_alike", [](Compared& c) {
                   // A breach that both modules commit alike is no difference between them, so
                   // nothing is reported.
                   c.ours.records[2].gate.breaches = gate::kX87ValuesLeft;
                   c.other.records[2].gate.breaches = gate::kX87ValuesLeft;
               }, false, ""},
        Breach{"mxcsr_divide_by_zero", [](Compared& c) {
                   c.other.records[2].gate.breaches = gate::kMxcsrFlagsRaised;
                   c.other.records[2].gate.mxcsrRaised = gate::kDivideByZero;
               }, false, "the other module's GetTick leaves the MXCSR divide-by-zero flag set: the engine's code that "
                         "tests MXCSR takes it as its own"},
        Breach{"inexact_is_arithmetic", [](Compared& c) {
                   // Unlike divide-by-zero above, the precision flag is raised by ordinary
                   // rounding, so it is ignored even when only one module leaves it.
                   c.other.records[2].gate.breaches = gate::kMxcsrFlagsRaised;
                   c.other.records[2].gate.mxcsrRaised = gate::kPrecision;
               }, false, ""},
        Breach{"x87_invalid_without_x87_code", [](Compared& c) {
                   c.other.records[2].gate.breaches = gate::kX87FlagsRaised;
                   c.other.records[2].gate.x87Raised = gate::kInvalidOperation;
               }, false, "the other module's GetTick leaves the x87 invalid-operation flag set: the engine's code that "
                         "tests the status word takes it as its own"},
        Breach{"x87_invalid_from_x87_code", [](Compared& c) {
                   // The same report as in the case before; only 'otherUsesX87' has changed, and
                   // that turns a named breach into the known x87 kind.
                   c.other.records[2].gate.breaches = gate::kX87FlagsRaised;
                   c.other.records[2].gate.x87Raised = gate::kInvalidOperation;
               }, true, "x87"},
        Breach{"x87_code_raising_what_ours_raises_in_mxcsr", [](Compared& c) {
                   // Each module raised overflow, one in MXCSR and one in the x87 status word. It
                   // is the same event noted by different units, so the flags are matched across
                   // the two registers.
                   c.ours.records[2].gate.mxcsrRaised = gate::kOverflow;
                   c.other.records[2].gate.x87Raised = gate::kOverflow;
               }, true, ""}),
    [](const ::testing::TestParamInfo<Breach>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace hst::compare
