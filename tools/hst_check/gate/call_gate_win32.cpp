// The Windows side of the call gate: the thread slot the thunk finds its frame by, and the call.
#include "CallGate.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
// The TLS index whose slot holds the frame of this thread's call in progress. The thunk reads
// the TEB's TlsSlots[] directly, which holds indices below 64 only.
uint32_t hst_gate_slot = 0;
void hst_gate_enter(hst::gate::GateFrame* frame);
}

namespace hst::gate {
namespace {

constexpr DWORD kTebSlots = 64;

bool SlotTaken() {
    const DWORD index = TlsAlloc();
    if (index >= kTebSlots) {
        // TLS_OUT_OF_INDEXES, or 64 indices in use already: the tool itself takes a few.
        std::fputs("hst_check: the call gate found no free TLS index below 64\n", stderr);
        std::abort();
    }
    hst_gate_slot = index;
    return true;
}

}  // namespace

GateResult CallGate(const GateCall& call) {
    static const bool taken = SlotTaken();
    (void)taken;
    GateFrame frame = FrameFor(call);
    hst_gate_enter(&frame);
    GateResult result;
    result.eax = frame.eax;
    result.edx = frame.edx;
    result.st0 = St0(frame);
    result.report = Judge(call, frame);
    return result;
}

}  // namespace hst::gate
