// Calls with a chosen stack alignment (32-bit Windows only).
#include "export_call.h"

// cdecl: CallWithStackAt(function, arguments, count, offset, unbalanced). The
// frame pointer keeps the caller's stack whatever the callee does to it.
asm(R"(
    .text
    .globl _CallWithStackAt
_CallWithStackAt:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal (,%ecx,4), %eax
    # edi: where the arguments begin, chosen so that the stack pointer is
    # offset mod 16 once they are pushed, at least 16 bytes below the saved edi.
    movl %esp, %edi
    subl %eax, %edi
    subl $16, %edi
    andl $-16, %edi
    movl 20(%ebp), %edx
    andl $15, %edx
    addl %edx, %edi
    addl %eax, %edi
    movl %edi, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 24(%ebp), %edx
    movl %ecx, (%edx)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret

    # stdcall, no arguments: (ESP + 4) mod 16 at entry, which a caller that
    # keeps the stack aligned makes 0.
    .globl _EntryStackOffset@0
_EntryStackOffset@0:
    leal 4(%esp), %eax
    andl $15, %eax
    ret
)");
