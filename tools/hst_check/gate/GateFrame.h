// The call gate thunk's frame: what goes into a call and what the thunk sees come out of it, as
// 32-bit words at fixed offsets that gate_thunk_i386.S addresses by these names. Portable, so that
// the judgement of a frame (CallGate.h) runs and is tested natively on frames written by hand.
#pragma once

#define HST_GATE_TARGET 0        // the function called
#define HST_GATE_ECX 4           // 'this' of a thiscall method
#define HST_GATE_WORD_COUNT 8    // how many argument words go onto the stack
#define HST_GATE_WORDS 12        // the argument words, the first at the lowest address (4 of them)
#define HST_GATE_EBX_IN 28       // the callee-saved registers' values during the call
#define HST_GATE_ESI_IN 32
#define HST_GATE_EDI_IN 36
#define HST_GATE_EBP_IN 40
#define HST_GATE_OWN_ESP 44      // the thunk's own stack pointer, which it goes back to
#define HST_GATE_PREVIOUS 48     // the thread slot's value before this call (gates nest)
#define HST_GATE_ESP_AT_CALL 52  // ESP at the CALL instruction: the arguments lie above it
#define HST_GATE_ESP_AFTER 56    // ESP at the return
#define HST_GATE_EFLAGS_BEFORE 60
#define HST_GATE_EFLAGS_AFTER 64
#define HST_GATE_EAX 68
#define HST_GATE_EDX 72
#define HST_GATE_EBX_OUT 76
#define HST_GATE_ESI_OUT 80
#define HST_GATE_EDI_OUT 84
#define HST_GATE_EBP_OUT 88
#define HST_GATE_MXCSR_BEFORE 92  // the caller's; the call starts with its status bits clear
#define HST_GATE_MXCSR_AFTER 96
#define HST_GATE_X87_CONTROL_BEFORE 100  // 16-bit registers, each in the low half of a word
#define HST_GATE_X87_STATUS_BEFORE 104
#define HST_GATE_X87_CONTROL_AFTER 108
#define HST_GATE_X87_STATUS_AFTER 112
#define HST_GATE_X87_TAGS_AFTER 116  // FXSAVE's abridged tags: bit i set, physical register i in use
#define HST_GATE_AREA 120            // the thunk's 16-byte aligned FXSAVE area, on its own stack
#define HST_GATE_ST0 124             // ST0 after the call, 80 bits (whatever it holds if empty)
#define HST_GATE_SIZE 136

#define HST_GATE_MAX_WORDS 4

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

namespace hst::gate {

struct GateFrame {
    uint32_t target = 0;
    uint32_t ecx = 0;
    uint32_t wordCount = 0;
    uint32_t words[HST_GATE_MAX_WORDS] = {};
    uint32_t ebxIn = 0;
    uint32_t esiIn = 0;
    uint32_t ediIn = 0;
    uint32_t ebpIn = 0;
    uint32_t ownEsp = 0;
    uint32_t previous = 0;
    uint32_t espAtCall = 0;
    uint32_t espAfter = 0;
    uint32_t eflagsBefore = 0;
    uint32_t eflagsAfter = 0;
    uint32_t eax = 0;
    uint32_t edx = 0;
    uint32_t ebxOut = 0;
    uint32_t esiOut = 0;
    uint32_t ediOut = 0;
    uint32_t ebpOut = 0;
    uint32_t mxcsrBefore = 0x1F80;
    uint32_t mxcsrAfter = 0x1F80;
    uint32_t x87ControlBefore = 0;
    uint32_t x87StatusBefore = 0;
    uint32_t x87ControlAfter = 0;
    uint32_t x87StatusAfter = 0;
    uint32_t x87TagsAfter = 0;
    uint32_t area = 0;
    uint32_t st0[3] = {};
};

static_assert(offsetof(GateFrame, target) == HST_GATE_TARGET && offsetof(GateFrame, ecx) == HST_GATE_ECX &&
              offsetof(GateFrame, wordCount) == HST_GATE_WORD_COUNT && offsetof(GateFrame, words) == HST_GATE_WORDS &&
              offsetof(GateFrame, ebxIn) == HST_GATE_EBX_IN && offsetof(GateFrame, esiIn) == HST_GATE_ESI_IN &&
              offsetof(GateFrame, ediIn) == HST_GATE_EDI_IN && offsetof(GateFrame, ebpIn) == HST_GATE_EBP_IN &&
              offsetof(GateFrame, ownEsp) == HST_GATE_OWN_ESP && offsetof(GateFrame, previous) == HST_GATE_PREVIOUS &&
              offsetof(GateFrame, espAtCall) == HST_GATE_ESP_AT_CALL &&
              offsetof(GateFrame, espAfter) == HST_GATE_ESP_AFTER &&
              offsetof(GateFrame, eflagsBefore) == HST_GATE_EFLAGS_BEFORE &&
              offsetof(GateFrame, eflagsAfter) == HST_GATE_EFLAGS_AFTER && offsetof(GateFrame, eax) == HST_GATE_EAX &&
              offsetof(GateFrame, edx) == HST_GATE_EDX && offsetof(GateFrame, ebxOut) == HST_GATE_EBX_OUT &&
              offsetof(GateFrame, esiOut) == HST_GATE_ESI_OUT && offsetof(GateFrame, ediOut) == HST_GATE_EDI_OUT &&
              offsetof(GateFrame, ebpOut) == HST_GATE_EBP_OUT &&
              offsetof(GateFrame, mxcsrBefore) == HST_GATE_MXCSR_BEFORE &&
              offsetof(GateFrame, mxcsrAfter) == HST_GATE_MXCSR_AFTER &&
              offsetof(GateFrame, x87ControlBefore) == HST_GATE_X87_CONTROL_BEFORE &&
              offsetof(GateFrame, x87StatusBefore) == HST_GATE_X87_STATUS_BEFORE &&
              offsetof(GateFrame, x87ControlAfter) == HST_GATE_X87_CONTROL_AFTER &&
              offsetof(GateFrame, x87StatusAfter) == HST_GATE_X87_STATUS_AFTER &&
              offsetof(GateFrame, x87TagsAfter) == HST_GATE_X87_TAGS_AFTER &&
              offsetof(GateFrame, area) == HST_GATE_AREA && offsetof(GateFrame, st0) == HST_GATE_ST0 &&
              sizeof(GateFrame) == HST_GATE_SIZE,
              "the offsets gate_thunk_i386.S uses");

}  // namespace hst::gate
#endif
