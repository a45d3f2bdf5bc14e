// How steps and values read in the report: the texts the comparison has always printed.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "StepText.h"

namespace hst::compare {
namespace {

// Pins the exact wording of numbers, steps and operations, and the result type that goes with each
// call. Tables of cases go through FormatDouble, DescribeStep and OperationName, the last by way
// of OperationOf, which maps a step to its operation. Values at the edges are included, such as
// infinities, a negative counter and a slot without a name.
TEST(StepText, DoublesReadBackAsTheSameDouble) {
    struct Case {
        double value;
        const char* text;
    };
    // More digits are used only where needed: 0.1 stays short, 1/60 does not. Negative zero keeps
    // its sign, but a NaN prints as "nan" without sign or payload, so that one text does not give
    // back the same bits.
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 60.0, "0.016666666666666666"},
        {1e-9, "1e-09"},
        {3600.0343390244666, "3600.0343390244666"},
        {-0.0, "-0"},
        {0.0, "0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::bit_cast<double>(uint64_t{0xFFF8000000000123ull}), "nan"},
        {4611686018427554816.0, "4.6116860184275548e+18"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDouble(c.value), c.text);
    }
    // Always eight digits, so zero is padded to full width.
    EXPECT_EQ(Hex32(0xC0000005), "0xC0000005");
    EXPECT_EQ(Hex32(0), "0x00000000");
}

TEST(StepText, EachStepReadsAsCode) {
    // The clock as it stands before the step. Clock steps print the old value beside the new one,
    // so DescribeStep cannot do without it; the tick count must print as unsigned.
    const ClockState clock{.counter = -1000, .frequency = 3579545, .tickCount = 4294967290u};
    struct Case {
        Step step;
        const char* text;
        const char* operation;
    };
    // Targets are lettered from a, so 2 is c and 7 is h, and an unset target is a. Slot 3 has no
    // name and reads "a slot", which is why the whole step becomes "a.a slot()".
    const Case cases[] = {
        {{.kind = StepKind::kSetCounter, .value = 5}, "counter -1000 -> 5", "the clock"},
        {{.kind = StepKind::kCounterFails, .flag = true}, "QueryPerformanceCounter fails", "the clock"},
        {{.kind = StepKind::kCounterFails}, "QueryPerformanceCounter works again", "the clock"},
        {{.kind = StepKind::kSetFrequency, .value = 1}, "frequency 3579545 -> 1", "the clock"},
        {{.kind = StepKind::kSetTickCount, .value = 5}, "tick count 4294967290 -> 5", "the clock"},
        {{.kind = StepKind::kInitDll, .target = 2}, "c = InitDLL()", "InitDLL"},
        {{.kind = StepKind::kConstruct}, "a = Zem_HighSpeedTimer()", "the default constructor"},
        {{.kind = StepKind::kCopyConstruct, .target = 7, .source = 1}, "h = Zem_HighSpeedTimer(b)", "the copy constructor"},
        {{.kind = StepKind::kAssign, .target = 1, .source = 1}, "b = b (assignment)", "the assignment"},
        {{.kind = StepKind::kDelete, .target = 3}, "delete d", "deletion through slot 0"},
        {{.kind = StepKind::kGetType}, "GetType()", "GetType"},
        {{.kind = StepKind::kVirtual, .slot = Slot::kGetIfTimeHasPassed, .argument = 0.5}, "a.GetIfTimeHasPassed(0.5)",
         "GetIfTimeHasPassed"},
        {{.kind = StepKind::kVirtual, .slot = Slot::kSyncTime, .argument = -std::numeric_limits<double>::infinity()},
         "a.SyncTime(-inf)", "SyncTime"},
        {{.kind = StepKind::kVirtual, .slot = Slot::kSetUseFastTimer, .flag = true}, "a.SetUseFastTimer(true)",
         "SetUseFastTimer"},
        {{.kind = StepKind::kVirtual, .target = 1, .slot = Slot::kGetUndevidedTime}, "b.GetUndevidedTime()",
         "GetUndevidedTime"},
        {{.kind = StepKind::kVirtual, .slot = static_cast<Slot>(3)}, "a.a slot()", "a slot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeStep(c.step, clock), c.text);
        EXPECT_EQ(OperationName(OperationOf(c.step)), c.operation) << c.text;
    }
    // No step stands for the end of the session, so the table cannot cover this operation.
    EXPECT_EQ(OperationName(Operation::kSessionEnd), "deleting the timers left at the end");
}

TEST(StepText, ResultsAreTypedByTheCall) {
    EXPECT_EQ(ResultTypeOf({.kind = StepKind::kInitDll}), ResultType::kPointer);
    // GetType has no result to compare as a value; its record is held in the StepRecord's
    // typeRecord instead.
    EXPECT_EQ(ResultTypeOf({.kind = StepKind::kGetType}), ResultType::kNone);
    EXPECT_EQ(ResultTypeOf({.kind = StepKind::kVirtual, .slot = Slot::kGetIfTimeHasPassed}), ResultType::kBool);
    EXPECT_EQ(ResultTypeOf({.kind = StepKind::kVirtual, .slot = Slot::kResetTimer}), ResultType::kNone);
    EXPECT_EQ(ResultTypeOf({.kind = StepKind::kVirtual, .slot = Slot::kGetFreqency}), ResultType::kDouble);
}

}  // namespace
}  // namespace hst::compare
