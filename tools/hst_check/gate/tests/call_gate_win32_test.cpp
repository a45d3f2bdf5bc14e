// The call gate under Windows (Wine): each function of gate_functions_i386.S called through it.
// The sound ones give their results and no breach; each broken one gives its one breach, named;
// after every call this program's own registers, stack pointer, direction flag, x87 environment
// and MXCSR are as they were, so that the program goes on to print every result. Gates nest
// (a call that makes a gated call inside it) and run on several threads at once.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CallGate.h"
#include "HexText.h"

extern "C" {
uint32_t gate_enter_keeping(hst::gate::GateFrame* frame);
void gate_caller_state(uint32_t state[4]);
void gate_sound_cdecl();
void gate_sound_stdcall();
void gate_sound_thiscall();
void gate_sound_double();
void gate_reads_seeds();
void gate_changes_ebx();
void gate_changes_esi();
void gate_changes_edi();
void gate_changes_ebp();
void gate_leaves_df_set();
void gate_leaves_x87_value();
void gate_pops_too_little();
void gate_cdecl_pops();
void gate_double_in_xmm0();
void gate_double_and_one_more();
void gate_raises_x87_invalid();
void gate_raises_mxcsr_flag();
void gate_sets_flush_to_zero();
void gate_sets_x87_precision();
}

namespace {

using namespace hst::gate;

int g_passed = 0;
int g_failed = 0;
const char* g_caller = "";         // the caller's state the cases run in
void (*g_prepare)() = nullptr;      // puts the caller into that state before each case
bool g_print = true;                // the lines printed once, in the first state

void Check(bool ok, const std::string& what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED %s (%s)\n", what.c_str(), g_caller);
    }
}

const void* Code(void (*function)()) { return reinterpret_cast<const void*>(function); }

struct State {
    uint32_t words[4];
    // What a call through the gate must leave as it was: the x87 control word, TOP and tags
    // (FNSTENV leaves the upper halves of its words undefined) and MXCSR. The x87 flags it leaves
    // clear, whatever the caller had: the status word is no register a callee keeps.
    bool operator==(const State& other) const {
        constexpr uint32_t kTop = 0x3800;
        return (words[0] & 0xFFFF) == (other.words[0] & 0xFFFF) && (words[1] & kTop) == (other.words[1] & kTop) &&
               (words[2] & 0xFFFF) == (other.words[2] & 0xFFFF) && words[3] == other.words[3];
    }
    bool X87FlagsClear() const { return (words[1] & 0x7F) == 0; }
};
State CallerState() {
    State state{};
    gate_caller_state(state.words);
    return state;
}

std::string Hex(uint32_t value) { return hst::HexText(value, 8); }

std::string StateText(const State& state) {
    return "control " + Hex(state.words[0] & 0xFFFF) + ", status " + Hex(state.words[1] & 0xFFFF) + ", tags " +
           Hex(state.words[2] & 0xFFFF) + ", MXCSR " + Hex(state.words[3]);
}

// Through CallGate and, once more, through the thunk alone with this caller's registers checked.
GateResult Gated(const char* name, const GateCall& call) {
    g_prepare();  // this program's own formatting raises x87 flags between the cases
    const State before = CallerState();
    const GateResult result = CallGate(call);
    const State after = CallerState();
    Check(after == before && after.X87FlagsClear(),
          std::string(name) + ": the caller's x87 control word, stack and MXCSR come back, the x87 flags clear (" +
              StateText(before) + " before, " + StateText(after) + " after)");
    GateFrame frame = FrameFor(call);
    const uint32_t lost = gate_enter_keeping(&frame);
    Check(lost == 0, std::string(name) + ": the caller's EBX, ESI, EDI, EBP, ESP and DF come back (lost " +
                         Hex(lost) + ")");
    Check(Judge(call, frame).breaches == result.report.breaches, std::string(name) + ": the same breaches twice");
    return result;
}

struct BrokenCase {
    const char* name;
    GateCall call;
    uint32_t breach;
    const char* text;
};

void BrokenFunctions() {
    const GateCall method = GateCall::Thiscall(nullptr, reinterpret_cast<void*>(0x1000));
    auto thiscall = [&](void (*function)()) {
        GateCall call = method;
        call.target = Code(function);
        return call;
    };
    const BrokenCase cases[] = {
        {"gate_changes_ebx", thiscall(gate_changes_ebx), kEbxChanged,
         "gate_changes_ebx returns with EBX changed: an engine built with MSVC keeps its own values there"},
        {"gate_changes_esi", thiscall(gate_changes_esi), kEsiChanged,
         "gate_changes_esi returns with ESI changed: an engine built with MSVC keeps its own values there"},
        {"gate_changes_edi", thiscall(gate_changes_edi), kEdiChanged,
         "gate_changes_edi returns with EDI changed: an engine built with MSVC keeps its own values there"},
        {"gate_changes_ebp", thiscall(gate_changes_ebp), kEbpChanged,
         "gate_changes_ebp returns with EBP changed: an engine built with MSVC keeps its own values there"},
        {"gate_leaves_df_set", thiscall(gate_leaves_df_set), kDirectionFlag,
         "gate_leaves_df_set returns with the direction flag set"},
        {"gate_pops_too_little", thiscall(gate_pops_too_little).Flag(true), kStackPointer,
         "gate_pops_too_little pops 0 bytes: a thiscall method pops its 4 bytes of arguments"},
        {"gate_cdecl_pops", GateCall::Cdecl(Code(gate_cdecl_pops)), kStackPointer,
         "gate_cdecl_pops pops 4 bytes: a cdecl function pops none"},
        {"gate_leaves_x87_value", thiscall(gate_leaves_x87_value), kX87ValuesLeft,
         "gate_leaves_x87_value leaves 1 value on the x87 register stack:"},
        {"gate_double_and_one_more", thiscall(gate_double_and_one_more).ReturningDouble(), kX87ValuesLeft,
         "gate_double_and_one_more leaves 1 value on the x87 register stack besides its result"},
        {"gate_double_in_xmm0", thiscall(gate_double_in_xmm0).ReturningDouble(), kNoX87Result,
         "gate_double_in_xmm0 returns no double in ST0 (the x87 register stack is empty)"},
        {"gate_raises_x87_invalid", thiscall(gate_raises_x87_invalid), kX87FlagsRaised,
         "gate_raises_x87_invalid leaves the x87 invalid-operation flag set"},
        {"gate_raises_mxcsr_flag", thiscall(gate_raises_mxcsr_flag), kMxcsrFlagsRaised,
         "gate_raises_mxcsr_flag leaves the MXCSR invalid-operation flag set"},
        {"gate_sets_flush_to_zero", thiscall(gate_sets_flush_to_zero), kMxcsrControlChanged,
         "gate_sets_flush_to_zero changes MXCSR's control bits from 0x1F80 to 0x9F80"},
        {"gate_sets_x87_precision", thiscall(gate_sets_x87_precision), kX87ControlChanged,
         "gate_sets_x87_precision changes the x87 control word from 0x027F to 0x007F"},
    };
    for (const BrokenCase& c : cases) {
        const GateResult result = Gated(c.name, c.call);
        const std::vector<std::string> texts = BreachTexts(c.name, result.report);
        for (const std::string& text : texts) {
            if (g_print) {
                std::printf("%s\n", text.c_str());
            }
        }
        Check(result.report.breaches == c.breach,
              std::string(c.name) + ": breaches " + Hex(result.report.breaches) + ", expected " + Hex(c.breach));
        Check(texts.size() == 1 && texts[0].find(c.text) == 0, std::string(c.name) + ": named as \"" + c.text + "\"");
    }
}

void SoundFunctions() {
    auto sound = [](const char* name, const GateResult& result) {
        Check(result.report.breaches == 0, std::string(name) + ": no breach, found " + Hex(result.report.breaches));
        if (g_print && result.report.breaches == 0) {
            std::printf("%s: no breach\n", name);
        }
    };
    const GateResult cdecl = Gated("gate_sound_cdecl", GateCall::Cdecl(Code(gate_sound_cdecl)).Word(50).Word(8));
    sound("gate_sound_cdecl", cdecl);
    Check(cdecl.eax == 42, "gate_sound_cdecl returns 50 - 8");
    const GateResult stdcall =
        Gated("gate_sound_stdcall", GateCall::Stdcall(Code(gate_sound_stdcall)).Word(50).Word(8));
    sound("gate_sound_stdcall", stdcall);
    Check(stdcall.eax == 42, "gate_sound_stdcall returns 50 - 8");
    const GateResult thiscall = Gated(
        "gate_sound_thiscall",
        GateCall::Thiscall(Code(gate_sound_thiscall), reinterpret_cast<void*>(0x1000)).Word(50).Word(8));
    sound("gate_sound_thiscall", thiscall);
    Check(thiscall.eax == 0x1000 + 42, "gate_sound_thiscall returns this + 50 - 8");
    const GateResult twice = Gated(
        "gate_sound_double",
        GateCall::Thiscall(Code(gate_sound_double), nullptr).Double(1.25).ReturningDouble());
    sound("gate_sound_double", twice);
    Check(twice.st0 == 2.5, "gate_sound_double returns 2.5 in ST0, got " + std::to_string(twice.st0));
    const GateResult seeds = Gated("gate_reads_seeds", GateCall::Cdecl(Code(gate_reads_seeds)));
    sound("gate_reads_seeds", seeds);
    Check(seeds.eax == kSeedEbx && seeds.edx == kSeedEbp, "gate_reads_seeds sees the seeds in EBX and EBP");
}

// A call that makes a gated call inside it, as an override in the tool does that a module calls
// through its table.
GateReport g_inner;
extern "C" void NestedCall() {
    g_inner = CallGate(GateCall::Thiscall(Code(gate_changes_ebx), nullptr)).report;
}

void Nested() {
    const GateResult outer = CallGate(GateCall::Cdecl(reinterpret_cast<const void*>(&NestedCall)));
    Check(outer.report.breaches == 0, "a nested call: the outer call breaks nothing, found " +
                                          Hex(outer.report.breaches));
    Check(g_inner.breaches == kEbxChanged, "a nested call: the inner call's EBX breach, found " +
                                               Hex(g_inner.breaches));
    std::printf("nested: the outer call no breach, the inner call %s\n",
                BreachTexts("gate_changes_ebx", g_inner).front().c_str());
}

// Threads at once, each with its own frames: a shared frame would mix their records.
void Threads() {
    constexpr int kThreads = 4;
    constexpr int kCalls = 20000;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            void* self = reinterpret_cast<void*>(0x1000 * (t + 1));
            for (int i = 0; i < kCalls; ++i) {
                const GateResult sound =
                    CallGate(GateCall::Thiscall(Code(gate_sound_thiscall), self).Word(i).Word(1));
                const GateResult edi = CallGate(GateCall::Thiscall(Code(gate_changes_edi), self));
                const GateResult pops = CallGate(GateCall::Thiscall(Code(gate_pops_too_little), self).Flag(false));
                wrong[t] += sound.report.breaches != 0 || sound.eax != 0x1000u * (t + 1) + i - 1;
                wrong[t] += edi.report.breaches != kEdiChanged || edi.report.edi != ~kSeedEdi;
                wrong[t] += pops.report.breaches != kStackPointer || pops.report.popped != 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        Check(wrong[t] == 0, "thread " + std::to_string(t) + ": " + std::to_string(wrong[t]) + " wrong results");
    }
    std::printf("threads: %d threads, %d gated calls each\n", kThreads, 3 * kCalls);
}

// The thunk clears the flags of a caller that has x87 flags raised: every case runs from a caller
// with flags and from one without.
void CallerWithoutFlags() {
    uint32_t mxcsr = 0;
    asm volatile("fnclex; stmxcsr %0" : "=m"(mxcsr));
    mxcsr &= ~0x3Fu;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}
void CallerWithFlags() {
    volatile double third = 1.0;
    third = third / 3.0;                                                                   // SSE2: precision
    asm volatile("fldz; fld1; fdiv %%st(1), %%st; fstp %%st(0); fstp %%st(0)" : : : "st", "st(1)");  // 1/0
}

}  // namespace

int main() {
    // The control word an MSVC-built engine runs under (53-bit precision), not mingw-w64's.
    const uint16_t engine = 0x027F;
    asm volatile("fldcw %0" : : "m"(engine));
    g_caller = "a caller without flags raised";
    g_prepare = CallerWithoutFlags;
    SoundFunctions();
    BrokenFunctions();
    g_caller = "a caller with x87 and MXCSR flags raised";
    g_print = false;
    g_prepare = CallerWithFlags;
    SoundFunctions();
    BrokenFunctions();
    g_caller = "nested calls and threads";
    CallerWithoutFlags();
    Nested();
    Threads();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
