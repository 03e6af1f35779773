/*
 * Register-block MSR access: regs holds eax, ecx, edx, ebx, (unused), ebp,
 * esi, edi. Every register is loaded from the block, RDMSR or WRMSR runs
 * and every register is stored back (as the fault left it, on a fault).
 * Returns 0 or -EIO.
 *
 * int x86_msr_regs_access(u32 *regs, int write)  (regs in eax, write in edx)
 */
#include <asm/extable_types.h>

	.section .text.x86_msr_regs_access, "ax"
	.globl x86_msr_regs_access
	.type x86_msr_regs_access, @function
x86_msr_regs_access:
	pushl %ebp
	movl %esp, %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushl %ebp
	pushl $0			/* error */
	pushl %eax			/* regs */
	testl %edx, %edx
	movl 4(%eax), %ecx
	movl 8(%eax), %edx
	movl 12(%eax), %ebx
	movl 20(%eax), %ebp
	movl 24(%eax), %esi
	movl 28(%eax), %edi
	movl (%eax), %eax
	jnz .Lmsr_regs_wr
.Lmsr_regs_rd:
	rdmsr
	jmp .Lmsr_regs_done
.Lmsr_regs_wr:
	wrmsr
.Lmsr_regs_done:
	xchgl %eax, (%esp)
	movl %ecx, 4(%eax)
	movl %edx, 8(%eax)
	movl %ebx, 12(%eax)
	movl %ebp, 20(%eax)
	movl %esi, 24(%eax)
	movl %edi, 28(%eax)
	popl (%eax)
	popl %eax			/* error */
	popl %ebp
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret
.Lmsr_regs_fault:
	movl $-5, 4(%esp)
	jmp .Lmsr_regs_done
	.size x86_msr_regs_access, . - x86_msr_regs_access

	_ASM_EXTABLE_TYPE(.Lmsr_regs_rd, .Lmsr_regs_fault, FIXUP_DEFAULT)
	_ASM_EXTABLE_TYPE(.Lmsr_regs_wr, .Lmsr_regs_fault, FIXUP_DEFAULT)

	.section .note.GNU-stack, "", @progbits
