// The call gate: every call the tool makes into a module goes through one thunk
// (gate_thunk_i386.S) that seeds the callee-saved registers with known values and records ESP,
// EFLAGS, the x87 control and status words and MXCSR before the call, records them and the x87
// tags and ST0 after it, and then puts the caller's state back, so that the tool survives whatever the call left. What the call
// broke of the 32-bit MSVC conventions an engine's compiled code relies on is judged from that
// record here, portably, and told in a line that names the call and the register or flag.
//
// The caller's x87 stack is empty, as at any call the convention allows.
// The call starts with the x87 and MXCSR status flags clear, so that the flags set after it are
// the ones the call raised, whatever the caller had raised before. After it MXCSR is the
// caller's again, flags too; the x87 flags stay clear (the status word is no register a callee
// keeps, and loading the caller's back would cost a whole FLDENV). Which raised flags matter is
// the comparison's decision (this module raises some too): the gate reports them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "GateFrame.h"

namespace hst::gate {

enum class Convention : uint8_t {
    kCdecl,     // the caller pops the arguments
    kStdcall,   // the callee pops them
    kThiscall,  // 'this' in ECX; the callee pops the rest
};

// One call: the target, its convention, its stack arguments as 32-bit words (a double is two,
// its low word first; a bool is one, 0 or 1), and whether it returns a double (in ST0).
struct GateCall {
    const void* target = nullptr;
    Convention convention = Convention::kCdecl;
    void* self = nullptr;
    uint32_t words[HST_GATE_MAX_WORDS] = {};
    uint8_t wordCount = 0;
    bool returnsDouble = false;

    static GateCall Cdecl(const void* target);
    static GateCall Stdcall(const void* target);
    static GateCall Thiscall(const void* target, void* self);
    GateCall& Word(uint32_t word);  // at most HST_GATE_MAX_WORDS words in all
    GateCall& Flag(bool flag) { return Word(flag ? 1u : 0u); }
    GateCall& Double(double value);
    GateCall& ReturningDouble() {
        returnsDouble = true;
        return *this;
    }
    // The bytes the callee pops: its stack arguments, unless the caller pops them.
    uint32_t CalleePops() const { return convention == Convention::kCdecl ? 0u : 4u * wordCount; }
};

// What a call broke, one bit each. kX87FlagsRaised and kMxcsrFlagsRaised say the call left status
// flags set; the others break the convention whatever the module.
enum Breach : uint32_t {
    kEbxChanged = 1u << 0,
    kEsiChanged = 1u << 1,
    kEdiChanged = 1u << 2,
    kEbpChanged = 1u << 3,
    kStackPointer = 1u << 4,       // ESP not where the convention puts it
    kDirectionFlag = 1u << 5,      // DF left set
    kX87ValuesLeft = 1u << 6,      // more on the x87 stack than the one double result
    kNoX87Result = 1u << 7,        // a double function with nothing in ST0 (XMM0's is not read)
    kX87ControlChanged = 1u << 8,  // precision, rounding or exception masks
    kX87FlagsRaised = 1u << 9,
    kMxcsrControlChanged = 1u << 10,
    kMxcsrFlagsRaised = 1u << 11,
};
inline constexpr uint32_t kEveryBreach = (kMxcsrFlagsRaised << 1) - 1;

// The x87 status word's and MXCSR's exception flags, bits 0 to 5 in both; the x87's stack fault
// (bit 6) comes with an invalid operation of the stack.
inline constexpr uint32_t kInvalidOperation = 1u << 0;
inline constexpr uint32_t kDenormalOperand = 1u << 1;
inline constexpr uint32_t kDivideByZero = 1u << 2;
inline constexpr uint32_t kOverflow = 1u << 3;
inline constexpr uint32_t kUnderflow = 1u << 4;
inline constexpr uint32_t kPrecision = 1u << 5;
inline constexpr uint32_t kStackFault = 1u << 6;

struct GateReport {
    uint32_t breaches = 0;  // Breach bits
    Convention convention = Convention::kCdecl;
    bool returnsDouble = false;
    // The registers after the call, where a bit says they changed (their seeds are kSeed*).
    uint32_t ebx = 0;
    uint32_t esi = 0;
    uint32_t edi = 0;
    uint32_t ebp = 0;
    int32_t popped = 0;    // how far ESP moved up from the CALL to the return
    int32_t expected = 0;  // how far the convention moves it
    int x87Values = 0;     // on the x87 stack after the call, the result included
    uint16_t x87ControlBefore = 0;
    uint16_t x87ControlAfter = 0;
    uint8_t x87Raised = 0;  // status flags set by the call (bits 0..6)
    uint32_t mxcsrBefore = 0;
    uint32_t mxcsrAfter = 0;
    uint8_t mxcsrRaised = 0;  // MXCSR status flags set by the call (bits 0..5)
    bool operator==(const GateReport&) const = default;
};

// The values the callee-saved registers hold during a call: none a compiler makes by chance.
inline constexpr uint32_t kSeedEbx = 0x5EB0E8B1;
inline constexpr uint32_t kSeedEsi = 0x5E51E5A2;
inline constexpr uint32_t kSeedEdi = 0x5ED1ED03;
inline constexpr uint32_t kSeedEbp = 0x5EB9E8B4;

// The frame the thunk takes for 'call': target, ECX, argument words and the seeds.
GateFrame FrameFor(const GateCall& call);
// What the call recorded in 'frame' broke.
GateReport Judge(const GateCall& call, const GateFrame& frame);
// ST0 after the call as a double (a NaN when the x87 stack is empty).
double St0(const GateFrame& frame);

// The line for one breach of 'report' by the operation named 'call', e.g. "GetFreqency returns
// with EDI changed: an engine built with MSVC keeps its own values there".
std::string BreachText(std::string_view call, Breach breach, const GateReport& report);
// The lines for every breach of 'report', in the order of the bits.
std::vector<std::string> BreachTexts(std::string_view call, const GateReport& report);
// "invalid-operation", "precision", ... for the flag bits of 'flags', joined with "and" / ", ".
std::string FlagNames(uint32_t flags);

struct GateResult {
    uint32_t eax = 0;
    uint32_t edx = 0;
    double st0 = 0.0;  // the double result; meaningless unless the call returns one
    GateReport report;

    // MSVC returns a bool in AL: the rest of EAX is whatever the callee left there.
    bool Bool() const { return (eax & 0xFF) != 0; }
    void* Pointer() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(eax)); }
};

#ifdef _WIN32
// Makes 'call' through the thunk, on this thread (threads may call at once, and a call may
// make another through the gate inside it).
GateResult CallGate(const GateCall& call);
#endif

}  // namespace hst::gate
