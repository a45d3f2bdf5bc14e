/* Functions for the call gate's Windows test, each as a module's code might be: sound ones of
 * each convention, and ones that break one rule of the 32-bit MSVC conventions each.
 * A thiscall method takes 'this' in ECX and pops its stack arguments; cdecl leaves them.
 */
    .text

#define FUNCTION(name) \
    .globl _##name; .def _##name; .scl 2; .type 32; .endef; .p2align 4; _##name:

/* int cdecl(int a, int b): a - b, so that the order of the arguments shows; it uses and keeps
   every callee-saved register. */
FUNCTION(gate_sound_cdecl)
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %ebx
    movl 12(%ebp), %esi
    movl %ebx, %eax
    subl %esi, %eax
    xorl %edi, %edi
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* int stdcall(int a, int b): a - b, popping its 8 bytes. */
FUNCTION(gate_sound_stdcall)
    movl 4(%esp), %eax
    subl 8(%esp), %eax
    ret $8

/* int thiscall(this, int a, int b): this + a - b. */
FUNCTION(gate_sound_thiscall)
    movl %ecx, %eax
    addl 4(%esp), %eax
    subl 8(%esp), %eax
    ret $8

/* double thiscall(this, double x): 2x in ST0, exact, raising no flag. */
FUNCTION(gate_sound_double)
    fldl 4(%esp)
    fadd %st(0), %st(0)
    ret $8

/* long long cdecl(): EBX in EAX and EBP in EDX, the values the gate seeds them with. */
FUNCTION(gate_reads_seeds)
    movl %ebx, %eax
    movl %ebp, %edx
    ret

/* void thiscall(this) methods that break one rule each. */
FUNCTION(gate_changes_ebx)
    xorl %ebx, %ebx
    ret
FUNCTION(gate_changes_esi)
    movl $1, %esi
    ret
FUNCTION(gate_changes_edi)
    notl %edi
    ret
FUNCTION(gate_changes_ebp)
    movl %esp, %ebp
    ret
FUNCTION(gate_leaves_df_set)
    std
    ret
FUNCTION(gate_leaves_x87_value)
    fld1
    ret
/* void thiscall(this, bool fast) that pops nothing. */
FUNCTION(gate_pops_too_little)
    ret
/* void cdecl() that pops 4 bytes it was not given. */
FUNCTION(gate_cdecl_pops)
    ret $4
/* double thiscall(this): its result in XMM0, as an SSE function outside the convention returns
   it, and nothing on the x87 stack. */
FUNCTION(gate_double_in_xmm0)
    movl $0x3FF80000, %eax
    movd %eax, %xmm0
    psllq $32, %xmm0
    ret
/* double thiscall(this): its result and one more value. */
FUNCTION(gate_double_and_one_more)
    fld1
    fld1
    ret
FUNCTION(gate_raises_x87_invalid)
    fld1
    fchs
    fsqrt
    fstp %st(0)
    ret
FUNCTION(gate_raises_mxcsr_flag)
    xorps %xmm0, %xmm0
    divss %xmm0, %xmm0
    ret
FUNCTION(gate_sets_flush_to_zero)
    subl $4, %esp
    stmxcsr (%esp)
    orl $0x8000, (%esp)
    ldmxcsr (%esp)
    addl $4, %esp
    ret
FUNCTION(gate_sets_x87_precision)
    subl $4, %esp
    fnstcw (%esp)
    andw $0xFCFF, (%esp)
    fldcw (%esp)
    addl $4, %esp
    ret

/* uint32_t gate_enter_keeping(GateFrame* frame): hst_gate_enter with this caller's own values in
   EBX, ESI, EDI and EBP, and its ESP, checked after: a bit for each the thunk did not give back
   (1 EBX, 2 ESI, 4 EDI, 8 EBP, 16 ESP, 32 DF left set). One thread at a time. */
    .bss
    .p2align 2
gate_esp_before:
    .long 0
    .text
FUNCTION(gate_enter_keeping)
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl $0x0BB0BB0B, %ebx
    movl $0x0E510E51, %esi
    movl $0x0ED10ED1, %edi
    movl $0x0EB90EB9, %ebp
    pushl %eax
    movl %esp, gate_esp_before
    call _hst_gate_enter
    xorl %eax, %eax
    cmpl $0x0BB0BB0B, %ebx
    je 1f
    orl $1, %eax
1:  cmpl $0x0E510E51, %esi
    je 2f
    orl $2, %eax
2:  cmpl $0x0ED10ED1, %edi
    je 3f
    orl $4, %eax
3:  cmpl $0x0EB90EB9, %ebp
    je 4f
    orl $8, %eax
4:  cmpl gate_esp_before, %esp
    je 5f
    orl $16, %eax
5:  pushfl
    testl $0x400, (%esp)
    je 6f
    orl $32, %eax
6:  cld
    movl gate_esp_before, %esp
    addl $4, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* void gate_caller_state(uint32_t state[4]): this thread's x87 control, status and tag words
   and MXCSR, left as they were. */
FUNCTION(gate_caller_state)
    movl 4(%esp), %eax
    subl $28, %esp
    fnstenv (%esp)
    fldenv (%esp)
    movl 0(%esp), %ecx
    movl %ecx, 0(%eax)
    movl 4(%esp), %ecx
    movl %ecx, 4(%eax)
    movl 8(%esp), %ecx
    movl %ecx, 8(%eax)
    stmxcsr 12(%eax)
    addl $28, %esp
    ret
