// The gate's judgement of a thunk's frame and its lines, on frames written as a sound callee
// leaves them and then broken in one way each. (The thunk itself is tested under Wine.)
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

#include "CallGate.h"

namespace hst::gate {
namespace {

// The tests compare stack pointers only by their difference from this value, so its magnitude is
// free. It must still differ from kSeedEbp, because the EBP case stores it in ebpOut and expects a
// change to be seen.
constexpr uint32_t kEspAtCall = 0x0019FE40;
constexpr uint32_t kOneValue = 0x80;     // physical register 7 in use: the tags after one push
constexpr uint32_t kTopAt7 = 7u << 11;  // the status word's TOP after one push

// What the thunk records around 'call' when the callee keeps the convention.
GateFrame SoundFrame(const GateCall& call) {
    // FrameFor supplies the target, the argument words and the register seeds; the lines below
    // fill in what a call would record. MXCSR is not set here, so the MXCSR cases start from the
    // 0x1F80 that the frame already holds.
    GateFrame frame = FrameFor(call);
    frame.espAtCall = kEspAtCall;
    // For kSync, a thiscall with one double, this is espAtCall + 8; for a cdecl call it is
    // espAtCall itself.
    frame.espAfter = kEspAtCall + call.CalleePops();
    // 0x202 has the direction flag, bit 10, clear. The DF case sets just that bit in eflagsAfter.
    frame.eflagsBefore = frame.eflagsAfter = 0x202;
    frame.ebxOut = frame.ebxIn;
    frame.esiOut = frame.esiIn;
    frame.ediOut = frame.ediIn;
    frame.ebpOut = frame.ebpIn;
    frame.x87ControlBefore = frame.x87ControlAfter = 0x027F;
    // One bit per physical register, set when it is in use. A sound callee leaves exactly its
    // result there, or nothing.
    frame.x87TagsAfter = call.returnsDouble ? kOneValue : 0;
    frame.x87StatusAfter = call.returnsDouble ? kTopAt7 : 0;
    return frame;
}

// These three cover the differences that matter to Judge: a method with 8 bytes of arguments and
// no result, one returning a double, and a cdecl function with neither. Their targets are never
// called, since the tests only build and judge frames, so null or made-up addresses will do.
const GateCall kSync = GateCall::Thiscall(reinterpret_cast<const void*>(0x10001000), nullptr).Double(1.5);
const GateCall kGetFreqency = GateCall::Thiscall(nullptr, nullptr).ReturningDouble();
const GateCall kGetType = GateCall::Cdecl(nullptr);

TEST(CallGate, TheFrameCarriesTheCallAndTheSeeds) {
    int self = 0;
    // A double takes two words and a flag one, so this call has three words, and a thiscall callee
    // pops 3 * 4 = 12 bytes.
    const GateCall call = GateCall::Thiscall(reinterpret_cast<const void*>(0x10002000), &self).Double(1.25).Flag(true);
    const GateFrame frame = FrameFor(call);
    EXPECT_EQ(frame.target, 0x10002000u);
    // The frame's ecx is 32 bits wide, so on a 64-bit host only the low half of the pointer can be
    // compared.
    EXPECT_EQ(frame.ecx, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&self)));
    ASSERT_EQ(frame.wordCount, 3u);
    // 1.25 is 0x3FF4000000000000: the low word is 0 and the high word 0x3FF40000, so swapped words
    // would be noticed.
    const uint64_t bits = std::bit_cast<uint64_t>(1.25);
    EXPECT_EQ(frame.words[0], static_cast<uint32_t>(bits));  // the low word at the lower address
    EXPECT_EQ(frame.words[1], static_cast<uint32_t>(bits >> 32));
    EXPECT_EQ(frame.words[2], 1u);
    EXPECT_EQ(call.CalleePops(), 12u);
    EXPECT_EQ(GateCall::Cdecl(nullptr).Word(7).CalleePops(), 0u);
    EXPECT_EQ(GateCall::Stdcall(nullptr).Word(7).CalleePops(), 4u);
    EXPECT_EQ(frame.ebxIn, kSeedEbx);
    EXPECT_EQ(frame.esiIn, kSeedEsi);
    EXPECT_EQ(frame.ediIn, kSeedEdi);
    EXPECT_EQ(frame.ebpIn, kSeedEbp);
}

TEST(CallGateDeathTest, AFifthArgumentWordIsTheToolsOwnFault) {
    // Two doubles fill all four words, so the next Word must abort. The death test runs that
    // statement in a child process and matches its stderr against the text.
    GateCall call = GateCall::Cdecl(nullptr).Double(1.0).Double(2.0);
    EXPECT_DEATH(call.Word(0), "at most 4 argument words");
}

TEST(CallGate, ASoundCalleeOfEachConventionBreaksNothing) {
    for (const GateCall& call : {kSync, kGetFreqency, kGetType, GateCall::Stdcall(nullptr).Word(1).Word(2)}) {
        const GateReport report = Judge(call, SoundFrame(call));
        // The streamed part is evaluated only when the expectation fails, so front() is not
        // reached on the empty list of a sound call.
        EXPECT_EQ(report.breaches, 0u) << BreachTexts("call", report).front();
        EXPECT_TRUE(BreachTexts("call", report).empty());
    }
}

// One way to break a sound frame: 'breaks' edits the frame, 'breaches' is the exact mask Judge
// must then report, and 'text' is the whole line expected, not a part of it.
struct Case {
    const char* what;
    GateCall call;
    std::function<void(GateFrame&)> breaks;
    uint32_t breaches;
    const char* text;
};

TEST(CallGate, EachBreachIsFoundAndNamed) {
    // Each edit must trip one check alone. Taking 4 from kSync's espAfter leaves 8 - 4 = 4 bytes
    // popped, 4 off. Tags 0xC0 mean two registers in use, one of them the result, so 1 value is
    // left. Status 0x3801 is TOP 7 plus invalid operation (0x01); 0x0061 is 0x01 + 0x20 + 0x40,
    // with TOP 0. The latter still counts as flags only, because a missing result is judged by the
    // empty tags.
    const Case cases[] = {
        {"EBX", kGetFreqency, [](GateFrame& f) { f.ebxOut = 0; }, kEbxChanged,
         "GetFreqency returns with EBX changed: an engine built with MSVC keeps its own values there"},
        {"ESI", kGetFreqency, [](GateFrame& f) { f.esiOut ^= 1; }, kEsiChanged,
         "GetFreqency returns with ESI changed: an engine built with MSVC keeps its own values there"},
        {"EDI", kGetFreqency, [](GateFrame& f) { f.ediOut = 0x12345678; }, kEdiChanged,
         "GetFreqency returns with EDI changed: an engine built with MSVC keeps its own values there"},
        {"EBP", kGetFreqency, [](GateFrame& f) { f.ebpOut = f.espAtCall; }, kEbpChanged,
         "GetFreqency returns with EBP changed: an engine built with MSVC keeps its own values there"},
        {"a thiscall method popping too little", kSync, [](GateFrame& f) { f.espAfter -= 4; }, kStackPointer,
         "GetFreqency pops 4 bytes: a thiscall method pops its 8 bytes of arguments, so the engine's stack "
         "pointer is then 4 bytes off"},
        {"a thiscall method popping nothing", kSync, [](GateFrame& f) { f.espAfter = f.espAtCall; }, kStackPointer,
         "GetFreqency pops 0 bytes: a thiscall method pops its 8 bytes of arguments, so the engine's stack "
         "pointer is then 8 bytes off"},
        {"a cdecl function popping", GateCall::Cdecl(nullptr).Word(1), [](GateFrame& f) { f.espAfter += 4; },
         kStackPointer,
         "GetFreqency pops 4 bytes: a cdecl function pops none (its caller pops the arguments), so the "
         "engine's stack pointer is then 4 bytes off"},
        {"a stack pointer moved down", kGetType, [](GateFrame& f) { f.espAfter -= 16; }, kStackPointer,
         "GetFreqency returns with the stack pointer 16 bytes lower: a cdecl function pops none (its caller "
         "pops the arguments), so the engine's stack pointer is then 16 bytes off"},
        {"DF", kGetFreqency, [](GateFrame& f) { f.eflagsAfter |= 1u << 10; }, kDirectionFlag,
         "GetFreqency returns with the direction flag set: code built with MSVC takes it as clear, and its next "
         "string copy runs backwards"},
        {"a value left by a void method", kSync, [](GateFrame& f) { f.x87TagsAfter = kOneValue; }, kX87ValuesLeft,
         "GetFreqency leaves 1 value on the x87 register stack: the engine's own x87 code overflows that "
         "8-register stack after a few such calls"},
        {"two values left by a double method", kGetFreqency, [](GateFrame& f) { f.x87TagsAfter = 0xC0; },
         kX87ValuesLeft,
         "GetFreqency leaves 1 value on the x87 register stack besides its result: the engine's own x87 code "
         "overflows that 8-register stack after a few such calls"},
        {"the result in XMM0 only", kGetFreqency, [](GateFrame& f) { f.x87TagsAfter = 0; }, kNoX87Result,
         "GetFreqency returns no double in ST0 (the x87 register stack is empty): an engine built with MSVC reads "
         "a double result there, never from XMM0"},
        {"the x87 precision", kGetFreqency, [](GateFrame& f) { f.x87ControlAfter = 0x007F; }, kX87ControlChanged,
         "GetFreqency changes the x87 control word from 0x027F to 0x007F: the engine's x87 arithmetic runs under "
         "it afterwards"},
        {"the x87 invalid operation", kGetFreqency, [](GateFrame& f) { f.x87StatusAfter = 0x3801; },
         kX87FlagsRaised,
         "GetFreqency leaves the x87 invalid-operation flag set: the engine's code that tests the status word "
         "takes it as its own"},
        {"a stack overflow", kGetFreqency, [](GateFrame& f) { f.x87StatusAfter = 0x0061; }, kX87FlagsRaised,
         "GetFreqency leaves the x87 invalid-operation, precision and stack-fault flags set: the engine's code "
         "that tests the status word takes it as its own"},
        {"an MXCSR flag", kGetFreqency, [](GateFrame& f) { f.mxcsrAfter |= kDivideByZero; }, kMxcsrFlagsRaised,
         "GetFreqency leaves the MXCSR divide-by-zero flag set: the engine's code that tests MXCSR takes it as its "
         "own"},
        {"MXCSR's flush-to-zero", kGetFreqency, [](GateFrame& f) { f.mxcsrAfter |= 0x8000; }, kMxcsrControlChanged,
         "GetFreqency changes MXCSR's control bits from 0x1F80 to 0x9F80: the engine's SSE arithmetic runs under "
         "them afterwards"},
    };
    for (const Case& c : cases) {
        // A fresh frame for each case, so that one break does not carry over into the next.
        GateFrame frame = SoundFrame(c.call);
        c.breaks(frame);
        const GateReport report = Judge(c.call, frame);
        // Equality rather than a bit test: a break that also set off a second check would fail
        // here.
        EXPECT_EQ(report.breaches, c.breaches) << c.what;
        const std::vector<std::string> texts = BreachTexts("GetFreqency", report);
        // An assertion, because texts[0] below needs an element. When it fails, the whole test
        // ends and the remaining cases are not run.
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_EQ(texts[0], c.text) << c.what;
    }
}

// Several breaches in one frame must all be reported, each with its own text, and the observed
// values must survive into the report because the texts quote them.
TEST(CallGate, TheReportKeepsWhatItSaw) {
    GateFrame frame = SoundFrame(kSync);
    frame.ediOut = 0xCAFE;
    frame.espAfter = kEspAtCall + 4;
    // 0x0021 is invalid operation (0x01) plus precision (0x20). The MXCSR value below raises the
    // same two, and both registers keep these flags in the same low bits, so one set of constants
    // serves both.
    frame.x87StatusAfter = 0x0021;
    frame.mxcsrAfter = 0x1FA1;  // control 0x1F80, invalid operation and precision raised
    const GateReport report = Judge(kSync, frame);
    EXPECT_EQ(report.breaches, kEdiChanged | kStackPointer | kX87FlagsRaised | kMxcsrFlagsRaised);
    EXPECT_EQ(report.edi, 0xCAFEu);
    EXPECT_EQ(report.popped, 4);
    EXPECT_EQ(report.expected, 8);
    EXPECT_EQ(report.x87Raised, kInvalidOperation | kPrecision);
    EXPECT_EQ(report.mxcsrRaised, kInvalidOperation | kPrecision);
    EXPECT_EQ(BreachTexts("SyncTime", report).size(), 4u);
}

// ST0 as FXSAVE stores it: the 64-bit significand, then sign and exponent.
GateFrame WithSt0(uint64_t significand, uint32_t signAndExponent) {
    // Starting from a sound call that returns a double matters: its tags and TOP mark ST0 as in
    // use, without which St0 gives a NaN whatever the bytes say.
    GateFrame frame = SoundFrame(kGetFreqency);
    frame.st0[0] = static_cast<uint32_t>(significand);
    frame.st0[1] = static_cast<uint32_t>(significand >> 32);
    frame.st0[2] = signAndExponent;
    return frame;
}

TEST(CallGate, St0IsTheResultRoundedToADouble) {
    // The exponent is biased by 0x3FFF and the significand's top bit is worth 1:
    // 0xA000000000000000 is 1.25 and 0x4000 means 2^1, so 1.25 * 2 = 2.5.
    EXPECT_EQ(St0(WithSt0(0xA000000000000000ull, 0x4000)), 2.5);
    EXPECT_EQ(St0(WithSt0(0x8000000000000000ull, 0xBFFF)), -1.0);
    EXPECT_EQ(St0(WithSt0(0, 0)), 0.0);
    // -0.0 compares equal to 0.0, so the sign has to be tested by itself.
    EXPECT_TRUE(std::signbit(St0(WithSt0(0, 0x8000))));
    // 1 + 2^-53 + 2^-63: above the tie, so up to 1 + 2^-52.
    EXPECT_EQ(St0(WithSt0(0x8000000000000401ull, 0x3FFF)), 1.0 + 0x1p-52);
    // A double keeps 53 of the 64 significand bits. The 11 dropped ones are 0x400 here, exactly
    // half, and the kept part is even, so it stays.
    EXPECT_EQ(St0(WithSt0(0x8000000000000400ull, 0x3FFF)), 1.0);  // the tie, to even
    EXPECT_EQ(St0(WithSt0(0x8000000000000000ull, 0x7FFF)), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(St0(WithSt0(0xC000000000000000ull, 0x7FFF))));
    EXPECT_EQ(St0(WithSt0(0x8000000000000000ull, 0x3FFF + 1024)), std::numeric_limits<double>::infinity());
    // At the top exponent the dropped bits 0x400 are a tie and the kept bits are all ones, hence
    // odd: rounding up carries past the largest double to infinity. One less, below, drops 0x3FF
    // and stays at the maximum.
    EXPECT_EQ(St0(WithSt0(0xFFFFFFFFFFFFFC00ull, 0x3FFF + 1023)), std::numeric_limits<double>::infinity());
    EXPECT_EQ(St0(WithSt0(0xFFFFFFFFFFFFFBFFull, 0x3FFF + 1023)), std::numeric_limits<double>::max());
    // Subnormal doubles: the smallest, half of it (a tie, to even: 0) and just above half.
    const double smallest = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(St0(WithSt0(0x8000000000000000ull, 0x3FFF - 1074)), smallest);
    EXPECT_EQ(St0(WithSt0(0x8000000000000000ull, 0x3FFF - 1075)), 0.0);
    EXPECT_EQ(St0(WithSt0(0x8000000000000001ull, 0x3FFF - 1075)), smallest);
    // 1.5 * 2^-1070 is 1.5 * 16 = 24 units of 2^-1074, exact though subnormal.
    EXPECT_EQ(St0(WithSt0(0xC000000000000000ull, 0x3FFF - 1070)), 24 * smallest);
    // The largest subnormal rounded up into the smallest normal.
    EXPECT_EQ(St0(WithSt0(0xFFFFFFFFFFFFFFFFull, 0x3FFF - 1023)), std::numeric_limits<double>::min());
    EXPECT_EQ(St0(WithSt0(0x4000000000000000ull, 0x3FFF)), 0.5);  // an unnormal: no integer bit
    // The stack empty, or ST0 (the register TOP names) not the one in use: no result.
    GateFrame empty = WithSt0(0xA000000000000000ull, 0x4000);
    empty.x87TagsAfter = 0;
    EXPECT_TRUE(std::isnan(St0(empty)));
    GateFrame other = WithSt0(0xA000000000000000ull, 0x4000);
    // TOP now names physical register 6 while the tags still mark only register 7, so the bytes of
    // 2.5 must not be taken as a result.
    other.x87StatusAfter = 6u << 11;
    EXPECT_TRUE(std::isnan(St0(other)));
}

#if defined(__x86_64__) || defined(__i386__)
// Against this machine's own x87 conversion (long double is the extended format on x86), on
// values across the double's range, its edges and beyond.
TEST(CallGate, St0RoundsAsTheX87UnitDoes) {
    // The bytes assembled below are the 80-bit format, so a build whose long double has another
    // precision must not compile this test.
    static_assert(std::numeric_limits<long double>::digits == 64);
    // A fixed seed makes a failure repeatable. It must not be zero, since the shifts and XORs in
    // 'next' would then yield zero forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        uint64_t significand = next() | uint64_t{1} << 63;
        // Random low bits would hit an exact tie only about once in 2048 values, so every fourth
        // value is made into one.
        if (i % 4 == 1) {
            significand = (significand & ~uint64_t{0x7FF}) | 0x400;  // a tie
        }
        // Exponents run from -1100 to 1099, which takes in results that round to zero, subnormals,
        // normals and overflow to infinity. The biased value stays below 0x8000, leaving the sign
        // bit free.
        const uint32_t exponent = 0x3FFF - 1100 + static_cast<uint32_t>(next() % 2200);
        const uint32_t signAndExponent = exponent | (i % 2 == 0 ? 0x8000u : 0u);
        // Only the first 10 bytes carry the value; the rest of a long double is padding, zeroed
        // here.
        unsigned char bytes[sizeof(long double)] = {};
        std::memcpy(bytes, &significand, 8);
        std::memcpy(bytes + 8, &signAndExponent, 2);
        long double extended;
        std::memcpy(&extended, bytes, sizeof extended);
        const double expected = static_cast<double>(extended);
        const double got = St0(WithSt0(significand, signAndExponent));
        // Comparing bits tells -0.0 from 0.0, which == would not. The assertion stops at the first
        // mismatch instead of printing thousands.
        ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
            << std::hex << significand << " " << signAndExponent;
    }
}
#endif

// No flags give an empty string, one its bare name, and with more the last is joined by "and"
// without a comma before it. The breach texts embed this list, so a change here changes them too.
TEST(CallGate, FlagNamesJoinAsAList) {
    EXPECT_EQ(FlagNames(0), "");
    EXPECT_EQ(FlagNames(kOverflow), "overflow");
    EXPECT_EQ(FlagNames(kDenormalOperand | kUnderflow), "denormal-operand and underflow");
    EXPECT_EQ(FlagNames(kInvalidOperation | kDivideByZero | kPrecision), "invalid-operation, divide-by-zero and precision");
}

}  // namespace
}  // namespace hst::gate
