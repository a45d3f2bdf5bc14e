// What the call gate costs a call: a sound thiscall method called directly, through the thunk
// alone on a frame made once, and through CallGate (frame, thunk and judgement). Run by hand under
// Wine for the figures; the Windows tests only check that it runs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "CallGate.h"

extern "C" {
void gate_sound_thiscall();
void hst_gate_enter(hst::gate::GateFrame* frame);
}

namespace {

using namespace hst::gate;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using Method = int(__thiscall*)(void* self, int a, int b);
#pragma GCC diagnostic pop

double Seconds() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

template <typename Body>
void Measure(const char* name, int calls, Body body) {
    const double start = Seconds();
    for (int i = 0; i < calls; ++i) {
        body(i);
    }
    std::printf("%-28s %7.1f ns a call\n", name, (Seconds() - start) * 1e9 / calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000000;
    void* const self = reinterpret_cast<void*>(0x1000);
    const void* const code = reinterpret_cast<const void*>(&gate_sound_thiscall);
    volatile uint32_t sink = 0;
    const auto method = reinterpret_cast<Method>(&gate_sound_thiscall);
    Measure("direct", calls, [&](int i) { sink = sink + static_cast<uint32_t>(method(self, i, 1)); });
    GateFrame frame = FrameFor(GateCall::Thiscall(code, self).Word(0).Word(1));
    Measure("the thunk alone", calls, [&](int i) {
        frame.words[0] = static_cast<uint32_t>(i);
        hst_gate_enter(&frame);
        sink = sink + frame.eax;
    });
    Measure("CallGate", calls, [&](int i) {
        sink = sink + CallGate(GateCall::Thiscall(code, self).Word(static_cast<uint32_t>(i)).Word(1)).eax;
    });
    return 0;
}
