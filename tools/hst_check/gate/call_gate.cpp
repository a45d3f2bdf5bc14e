#include "CallGate.h"

#include <bit>
#include <cstdlib>
#include <limits>

#include "HexText.h"

namespace hst::gate {
namespace {

constexpr uint32_t kDirectionFlagBit = 1u << 10;  // EFLAGS.DF
constexpr uint32_t kX87StatusFlags = 0x7F;        // exceptions and the stack fault
constexpr uint32_t kMxcsrStatusFlags = 0x3F;

std::string Hex(uint32_t value, int digits) { return HexText(value, digits); }

const char* ConventionName(Convention convention) {
    switch (convention) {
    case Convention::kCdecl: return "a cdecl function";
    case Convention::kStdcall: return "a stdcall function";
    case Convention::kThiscall: return "a thiscall method";
    }
    return "a function";
}

std::string Bytes(int32_t count) {
    return std::to_string(count) + (count == 1 || count == -1 ? " byte" : " bytes");
}

std::string StackText(std::string_view call, const GateReport& report) {
    const std::string owner(ConventionName(report.convention));
    const std::string rule = report.expected == 0 ? owner + " pops none (its caller pops the arguments)"
                                                  : owner + " pops its " + Bytes(report.expected) + " of arguments";
    const int32_t off = report.popped - report.expected;
    const std::string where = report.popped < 0 ? "returns with the stack pointer " + Bytes(-report.popped) + " lower"
                                                : "pops " + Bytes(report.popped);
    return std::string(call) + " " + where + ": " + rule + ", so the engine's stack pointer is then " +
           Bytes(off < 0 ? -off : off) + " off";
}

std::string RegisterText(std::string_view call, const char* name) {
    return std::string(call) + " returns with " + name + " changed: an engine built with MSVC keeps its own values there";
}

}  // namespace

GateCall GateCall::Cdecl(const void* target) {
    GateCall call;
    call.target = target;
    call.convention = Convention::kCdecl;
    return call;
}

GateCall GateCall::Stdcall(const void* target) {
    GateCall call = Cdecl(target);
    call.convention = Convention::kStdcall;
    return call;
}

GateCall GateCall::Thiscall(const void* target, void* self) {
    GateCall call = Cdecl(target);
    call.convention = Convention::kThiscall;
    call.self = self;
    return call;
}

GateCall& GateCall::Word(uint32_t word) {
    if (wordCount == HST_GATE_MAX_WORDS) {
        // A programming error in the tool, not a module's behaviour: no operation takes more.
        std::fputs("hst_check: a gated call takes at most 4 argument words\n", stderr);
        std::abort();
    }
    words[wordCount++] = word;
    return *this;
}

GateCall& GateCall::Double(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    return Word(static_cast<uint32_t>(bits)).Word(static_cast<uint32_t>(bits >> 32));
}

GateFrame FrameFor(const GateCall& call) {
    GateFrame frame;
    frame.target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(call.target));
    frame.ecx = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(call.self));
    frame.wordCount = call.wordCount;
    for (int i = 0; i < call.wordCount; ++i) {
        frame.words[i] = call.words[i];
    }
    frame.ebxIn = kSeedEbx;
    frame.esiIn = kSeedEsi;
    frame.ediIn = kSeedEdi;
    frame.ebpIn = kSeedEbp;
    return frame;
}

GateReport Judge(const GateCall& call, const GateFrame& frame) {
    GateReport report;
    report.convention = call.convention;
    report.returnsDouble = call.returnsDouble;
    report.ebx = frame.ebxOut;
    report.esi = frame.esiOut;
    report.edi = frame.ediOut;
    report.ebp = frame.ebpOut;
    const auto mark = [&report](bool broken, Breach breach) {
        if (broken) {
            report.breaches |= breach;
        }
    };
    mark(frame.ebxOut != frame.ebxIn, kEbxChanged);
    mark(frame.esiOut != frame.esiIn, kEsiChanged);
    mark(frame.ediOut != frame.ediIn, kEdiChanged);
    mark(frame.ebpOut != frame.ebpIn, kEbpChanged);

    // Modulo 2^32: a stack pointer moved down comes out negative.
    report.popped = static_cast<int32_t>(frame.espAfter - frame.espAtCall);
    report.expected = static_cast<int32_t>(call.CalleePops());
    mark(report.popped != report.expected, kStackPointer);
    mark((frame.eflagsAfter & kDirectionFlagBit) != 0, kDirectionFlag);

    // The caller's stack was empty: every register in use now, the callee left.
    report.x87Values = std::popcount(frame.x87TagsAfter & 0xFFu);
    const int result = call.returnsDouble ? 1 : 0;
    mark(report.x87Values > result, kX87ValuesLeft);
    mark(report.x87Values < result, kNoX87Result);
    report.x87ControlBefore = static_cast<uint16_t>(frame.x87ControlBefore);
    report.x87ControlAfter = static_cast<uint16_t>(frame.x87ControlAfter);
    mark(report.x87ControlBefore != report.x87ControlAfter, kX87ControlChanged);
    // The call started with the flags clear: whatever is set now, the call raised.
    report.x87Raised = static_cast<uint8_t>(frame.x87StatusAfter & kX87StatusFlags);
    mark(report.x87Raised != 0, kX87FlagsRaised);

    report.mxcsrBefore = frame.mxcsrBefore;
    report.mxcsrAfter = frame.mxcsrAfter;
    mark((frame.mxcsrBefore & ~kMxcsrStatusFlags) != (frame.mxcsrAfter & ~kMxcsrStatusFlags), kMxcsrControlChanged);
    report.mxcsrRaised = static_cast<uint8_t>(frame.mxcsrAfter & kMxcsrStatusFlags);
    mark(report.mxcsrRaised != 0, kMxcsrFlagsRaised);
    return report;
}

double St0(const GateFrame& frame) {
    const uint32_t top = (frame.x87StatusAfter >> 11) & 7u;
    if ((frame.x87TagsAfter & (1u << top)) == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The x87 extended format: a 64-bit significand with its integer bit, a 15-bit exponent
    // biased by 16383, the sign. Rounded to the nearest double (ties to even) as FSTP would, in
    // integers: no floating-point operation here raises a flag in the caller's state.
    uint64_t significand = uint64_t{frame.st0[0]} | uint64_t{frame.st0[1]} << 32;
    const uint64_t sign = uint64_t{(frame.st0[2] >> 15) & 1u} << 63;
    const int biased = static_cast<int>(frame.st0[2] & 0x7FFFu);
    if (biased == 0x7FFF) {
        const bool infinite = (significand << 1) == 0;
        return std::bit_cast<double>(sign | (infinite ? 0x7FF0000000000000ull : 0x7FF8000000000000ull));
    }
    if (significand == 0) {
        return std::bit_cast<double>(sign);
    }
    int exponent = (biased == 0 ? 1 : biased) - 16383;  // of the significand's top bit
    const int leading = std::countl_zero(significand);
    significand <<= leading;
    exponent -= leading;
    // The double's biased exponent, and how many low bits of the 64 go: 11 for a normal double,
    // more for a subnormal one.
    int doubleExponent = exponent + 1023;
    const int dropped = doubleExponent >= 1 ? 11 : 11 + 1 - doubleExponent;
    uint64_t kept = 0;
    if (dropped < 64) {
        kept = significand >> dropped;
        const uint64_t rest = significand << (64 - dropped);
        const uint64_t half = uint64_t{1} << 63;
        if (rest > half || (rest == half && (kept & 1u) != 0)) {
            ++kept;
        }
    } else if (dropped == 64 && significand > (uint64_t{1} << 63)) {
        kept = 1;  // above half the smallest subnormal
    }
    if (doubleExponent < 1) {
        // A subnormal (its exponent field 0), or the smallest normal when rounding carried into it.
        return std::bit_cast<double>(sign | kept);
    }
    if (kept >> 53 != 0) {  // rounding carried out of the 53 bits
        kept >>= 1;
        ++doubleExponent;
    }
    if (doubleExponent >= 0x7FF) {
        return std::bit_cast<double>(sign | 0x7FF0000000000000ull);
    }
    return std::bit_cast<double>(sign | uint64_t(doubleExponent) << 52 | (kept & 0xFFFFFFFFFFFFFull));
}

std::string FlagNames(uint32_t flags) {
    static constexpr const char* kNames[] = {"invalid-operation", "denormal-operand", "divide-by-zero", "overflow",
                                             "underflow",         "precision",        "stack-fault"};
    std::vector<const char*> names;
    for (uint32_t bit = 0; bit < std::size(kNames); ++bit) {
        if ((flags & (1u << bit)) != 0) {
            names.push_back(kNames[bit]);
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

std::string BreachText(std::string_view call, Breach breach, const GateReport& report) {
    const std::string name(call);
    const uint32_t raised = breach == kX87FlagsRaised ? report.x87Raised : report.mxcsrRaised;
    const std::string flags = FlagNames(raised) + (std::popcount(raised) == 1 ? " flag" : " flags");
    switch (breach) {
    case kEbxChanged: return RegisterText(call, "EBX");
    case kEsiChanged: return RegisterText(call, "ESI");
    case kEdiChanged: return RegisterText(call, "EDI");
    case kEbpChanged: return RegisterText(call, "EBP");
    case kStackPointer: return StackText(call, report);
    case kDirectionFlag:
        return name + " returns with the direction flag set: code built with MSVC takes it as clear, and its next "
                      "string copy runs backwards";
    case kX87ValuesLeft: {
        const int left = report.x87Values - (report.returnsDouble ? 1 : 0);
        return name + " leaves " + std::to_string(left) + (left == 1 ? " value" : " values") +
               " on the x87 register stack" + (report.returnsDouble ? " besides its result" : "") +
               ": the engine's own x87 code overflows that 8-register stack after a few such calls";
    }
    case kNoX87Result:
        return name + " returns no double in ST0 (the x87 register stack is empty): an engine built with MSVC reads a "
                      "double result there, never from XMM0";
    case kX87ControlChanged:
        return name + " changes the x87 control word from " + Hex(report.x87ControlBefore, 4) + " to " +
               Hex(report.x87ControlAfter, 4) + ": the engine's x87 arithmetic runs under it afterwards";
    case kX87FlagsRaised:
        return name + " leaves the x87 " + flags + " set: the engine's code that tests the status word takes it as " +
               "its own";
    case kMxcsrControlChanged:
        return name + " changes MXCSR's control bits from " + Hex(report.mxcsrBefore & ~0x3Fu, 4) + " to " +
               Hex(report.mxcsrAfter & ~0x3Fu, 4) + ": the engine's SSE arithmetic runs under them afterwards";
    case kMxcsrFlagsRaised:
        return name + " leaves the MXCSR " + flags + " set: the engine's code that tests MXCSR takes it as its own";
    }
    return name + " breaks the calling convention";
}

std::vector<std::string> BreachTexts(std::string_view call, const GateReport& report) {
    std::vector<std::string> texts;
    for (uint32_t bit = 1; bit <= kMxcsrFlagsRaised; bit <<= 1) {
        if ((report.breaches & bit) != 0) {
            texts.push_back(BreachText(call, static_cast<Breach>(bit), report));
        }
    }
    return texts;
}

}  // namespace hst::gate
