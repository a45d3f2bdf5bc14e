/* The call gate's thunk (i386, GNU as): void hst_gate_enter(GateFrame* frame), cdecl.
 *
 * It keeps the tool's own callee-saved registers on its stack and its stack pointer in the
 * frame, and puts the frame into this thread's TLS slot (hst_gate_slot, read straight from the
 * TEB: after the call no register can be trusted, and TlsGetValue would need a sound stack and
 * change the thread's last error). It records the caller's EFLAGS, x87 control and status words
 * and MXCSR, starts the call with their status flags clear, the arguments on a 16-byte aligned
 * stack and the seeds in EBX, ESI, EDI and EBP, and calls. After the call it records what the
 * callee left (ESP as it returned, the registers, EFLAGS, and by one FXSAVE the x87 control,
 * status and tag words, ST0 and MXCSR) and puts the caller's state back from its own copies.
 * The judgement is CallGate.h's, in C++.
 *
 * The caller's x87 stack is empty, as at any call the convention allows. The x87 status word is
 * no register a callee keeps, in the MSVC convention or any other: the caller's x87 flags are
 * cleared for the call and stay clear after it (FLDENV would give them back, at 20 to 50 ns a
 * call on some processors, and the tool's own runtime raises them often). MXCSR comes back whole,
 * its flags too, as LDMXCSR is cheap. FNINIT (40 ns) only when the callee left more than its
 * result, changed the control word or raised a flag.
 */
#include "GateFrame.h"

/* The TEB's TlsSlots[64] (32-bit Windows, and Wine). */
#define TEB_TLS_SLOTS 0xE10
#define X87_FLAGS 0x7F
#define FXSAVE_BYTES 512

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
    fnstcw HST_GATE_X87_CONTROL_BEFORE(%edx)
    fnstsw HST_GATE_X87_STATUS_BEFORE(%edx)
    testl $X87_FLAGS, HST_GATE_X87_STATUS_BEFORE(%edx)
    jz 1f
    fnclex
1:  stmxcsr HST_GATE_MXCSR_BEFORE(%edx)
    movl HST_GATE_MXCSR_BEFORE(%edx), %eax
    andl $~0x3F, %eax
    movl %eax, HST_GATE_MXCSR_AFTER(%edx)
    ldmxcsr HST_GATE_MXCSR_AFTER(%edx)

    /* The FXSAVE area, then the arguments below it. */
    leal -FXSAVE_BYTES(%esp), %eax
    andl $-16, %eax
    movl %eax, HST_GATE_AREA(%edx)
    movl HST_GATE_WORD_COUNT(%edx), %ecx
    shll $2, %ecx
    subl %ecx, %eax
    andl $-16, %eax
    movl %eax, %esp
    shrl $2, %ecx
2:  testl %ecx, %ecx
    jz 3f
    decl %ecx
    movl HST_GATE_WORDS(%edx,%ecx,4), %eax
    movl %eax, (%esp,%ecx,4)
    jmp 2b
3:  movl %esp, HST_GATE_ESP_AT_CALL(%edx)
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
    movl HST_GATE_PREVIOUS(%edx), %ecx
    movl %ecx, %fs:TEB_TLS_SLOTS(,%eax,4)

    /* FXSAVE neither waits for nor raises a pending x87 exception. Its area lies above the
       callee's stack pointer, where nothing else writes. */
    movl HST_GATE_AREA(%edx), %ecx
    fxsave (%ecx)
    movzwl 0(%ecx), %eax
    movl %eax, HST_GATE_X87_CONTROL_AFTER(%edx)
    movzwl 2(%ecx), %eax
    movl %eax, HST_GATE_X87_STATUS_AFTER(%edx)
    movzbl 4(%ecx), %eax
    movl %eax, HST_GATE_X87_TAGS_AFTER(%edx)
    movl 24(%ecx), %eax
    movl %eax, HST_GATE_MXCSR_AFTER(%edx)
    movl 32(%ecx), %eax
    movl %eax, HST_GATE_ST0(%edx)
    movl 36(%ecx), %eax
    movl %eax, HST_GATE_ST0+4(%edx)
    movzwl 40(%ecx), %eax
    movl %eax, HST_GATE_ST0+8(%edx)
    movl HST_GATE_OWN_ESP(%edx), %esp

    /* The x87 unit back to an empty stack under the caller's control word: a pop when the
       callee left its result alone, FNINIT for anything else. */
    movl HST_GATE_X87_STATUS_AFTER(%edx), %eax
    testl $X87_FLAGS, %eax
    jnz 5f
    movl HST_GATE_X87_CONTROL_AFTER(%edx), %ecx
    cmpl HST_GATE_X87_CONTROL_BEFORE(%edx), %ecx
    jne 5f
    movl HST_GATE_X87_TAGS_AFTER(%edx), %ecx
    testl %ecx, %ecx
    jz 6f
    shrl $11, %eax
    andl $7, %eax
    btrl %eax, %ecx
    jnc 5f
    testl %ecx, %ecx
    jnz 5f
    fstp %st(0)
    jmp 6f
5:  fninit
    fldcw HST_GATE_X87_CONTROL_BEFORE(%edx)
6:  ldmxcsr HST_GATE_MXCSR_BEFORE(%edx)
    pushl HST_GATE_EFLAGS_BEFORE(%edx)
    popfl
    cld
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
