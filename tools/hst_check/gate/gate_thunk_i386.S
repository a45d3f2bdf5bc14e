/* The call gate's thunk (i386, GNU as): void hst_gate_enter(GateFrame* frame), cdecl.
 *
 * It keeps the tool's own callee-saved registers on its stack and its stack pointer in the
 * frame, puts the frame into this thread's TLS slot (hst_gate_slot, read straight from the TEB:
 * after the call no register can be trusted, and a call to TlsGetValue would need a sound stack
 * and change the thread's last error), records the caller's EFLAGS, x87 environment and MXCSR,
 * starts the call with their status flags clear, the arguments on a 16-byte aligned stack and
 * the seeds in EBX, ESI, EDI and EBP, and calls. After the call it records everything the callee
 * left (ESP as it returned, the registers, EFLAGS, the x87 environment, ST0, MXCSR) and puts the
 * caller's state back from its own copies. Its judgement is CallGate.h's, in C++.
 */
#include "GateFrame.h"

/* The TEB's TlsSlots[64] (32-bit Windows, and Wine). */
#define TEB_TLS_SLOTS 0xE10

    .text
    .globl _hst_gate_enter
    .def _hst_gate_enter; .scl 2; .type 32; .endef
    .p2align 4
_hst_gate_enter:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %edx
    movl %esp, HST_GATE_OWN_ESP(%edx)
    movl _hst_gate_slot, %ecx
    movl %fs:TEB_TLS_SLOTS(,%ecx,4), %eax
    movl %eax, HST_GATE_PREVIOUS(%edx)
    movl %edx, %fs:TEB_TLS_SLOTS(,%ecx,4)

    pushfl
    popl HST_GATE_EFLAGS_BEFORE(%edx)
    /* FNSTENV masks every x87 exception once it has stored: the caller's control word goes back,
       and FNCLEX clears the flags (and a pending exception) before the call. */
    fnstenv HST_GATE_ENV_BEFORE(%edx)
    fldcw HST_GATE_ENV_BEFORE(%edx)
    fnclex
    stmxcsr HST_GATE_MXCSR_BEFORE(%edx)
    movl HST_GATE_MXCSR_BEFORE(%edx), %eax
    andl $~0x3F, %eax
    movl %eax, HST_GATE_MXCSR_AFTER(%edx)
    ldmxcsr HST_GATE_MXCSR_AFTER(%edx)

    movl HST_GATE_WORD_COUNT(%edx), %ecx
    leal 0(,%ecx,4), %eax
    negl %eax
    addl %esp, %eax
    andl $-16, %eax
    movl %eax, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    movl HST_GATE_WORDS(%edx,%ecx,4), %eax
    movl %eax, (%esp,%ecx,4)
    jmp 1b
2:  movl %esp, HST_GATE_ESP_AT_CALL(%edx)
    movl HST_GATE_ECX(%edx), %ecx
    movl HST_GATE_EBX_IN(%edx), %ebx
    movl HST_GATE_ESI_IN(%edx), %esi
    movl HST_GATE_EDI_IN(%edx), %edi
    movl HST_GATE_EBP_IN(%edx), %ebp
    call *HST_GATE_TARGET(%edx)

    /* ESP is where the callee left it: on this thread's stack, a few words off at most. Three
       words below it hold EFLAGS, EAX and EDX until the frame is found. */
    pushfl
    pushl %eax
    pushl %edx
    movl _hst_gate_slot, %eax
    movl %fs:TEB_TLS_SLOTS(,%eax,4), %edx
    popl HST_GATE_EDX(%edx)
    popl HST_GATE_EAX(%edx)
    popl HST_GATE_EFLAGS_AFTER(%edx)
    movl %esp, HST_GATE_ESP_AFTER(%edx)
    movl %ebx, HST_GATE_EBX_OUT(%edx)
    movl %esi, HST_GATE_ESI_OUT(%edx)
    movl %edi, HST_GATE_EDI_OUT(%edx)
    movl %ebp, HST_GATE_EBP_OUT(%edx)
    /* With every exception masked and the flags clear, storing ST0 cannot trap, whatever the
       callee left; an empty ST0 stores the indefinite NaN. */
    fnstenv HST_GATE_ENV_AFTER(%edx)
    fnclex
    fstl HST_GATE_ST0(%edx)
    stmxcsr HST_GATE_MXCSR_AFTER(%edx)

    movl HST_GATE_PREVIOUS(%edx), %ecx
    movl %ecx, %fs:TEB_TLS_SLOTS(,%eax,4)
    movl HST_GATE_OWN_ESP(%edx), %esp
    pushl HST_GATE_EFLAGS_BEFORE(%edx)
    popfl
    cld
    fninit
    fldenv HST_GATE_ENV_BEFORE(%edx)
    ldmxcsr HST_GATE_MXCSR_BEFORE(%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
