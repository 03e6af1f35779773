/*
 * Helpers for the in-kernel entry tests: run a few instructions on the
 * entry stack, or on the ESPFIX stack set up exactly as the return path
 * sets it up, and record what the stack looked like around an interrupt,
 * an NMI and a fault fixed up through the exception table.
 */
#include <asm/extable_types.h>
#include "entry_32.inc"

#define ENTRY_KTEST_VECTOR 0x42

	.text

/*
 * entry_ktest_on_entry_stack(top (eax), out (edx)): eight marker words at
 * the top of the entry stack, then an interrupt, a fixed-up fault and an
 * NMI. out: sp before, sp after the interrupt, the fault's result, sp
 * after it, sp after the NMI.
 */
	.globl entry_ktest_on_entry_stack
	.type entry_ktest_on_entry_stack, @function
entry_ktest_on_entry_stack:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl %esp, %ebx
	movl %edx, %esi
	movl %eax, %esp
	.irp i, 0, 1, 2, 3, 4, 5, 6, 7
	pushl $(0x5a5a0000 + \i)
	.endr
	movl %esp, 0(%esi)
	int $ENTRY_KTEST_VECTOR
	movl %esp, 4(%esi)
	xorl %eax, %eax
.Lentry_fault:
	movl 0xf0000010, %eax
.Lentry_fault_done:
	movl %eax, 8(%esi)
	movl %esp, 12(%esi)
	int $2
	movl %esp, 16(%esi)
	movl %ebx, %esp
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret
	_ASM_EXTABLE_TYPE(.Lentry_fault, .Lentry_fault_done, FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
	.size entry_ktest_on_entry_stack, . - entry_ktest_on_entry_stack

/*
 * entry_ktest_espfix(probe (eax)): probe[0] is the user sp of a synthetic
 * user frame whose stack segment is an LDT selector. The ESPFIX switch of
 * the return path runs on it; then an NMI and a fixed-up fault are taken on
 * the ESPFIX stack. Out: [1] the frame's flat address, [2] sp and [3] ss
 * after the switch, [4] the frame's sp word read through ss, [5] ss and
 * [6] sp after the NMI, [7] the fault's result, [8] ss and [9] sp after it.
 */
	.globl entry_ktest_espfix
	.type entry_ktest_espfix, @function
entry_ktest_espfix:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushfl
	cli
	movl %eax, %esi
	movl %esp, %ebp
	subl $(PT_SIZE), %esp
	movl $0x2, PT_FLAGS(%esp)
	movl $(__USER_CS), PT_CS(%esp)
	movl $0x0f, PT_SS(%esp)			/* LDT entry 1, RPL 3 */
	movl 0(%esi), %eax
	movl %eax, PT_SP(%esp)
	movl %esp, 4(%esi)
	SWITCH_TO_ESPFIX_STACK
	movl %esp, 8(%esi)
	movl %ss, %eax
	movl %eax, 12(%esi)
	movl PT_SP(%esp), %eax
	movl %eax, 16(%esi)
	int $2
	movl %ss, %eax
	movl %eax, 20(%esi)
	movl %esp, 24(%esi)
	xorl %eax, %eax
.Lespfix_fault:
	movl 0xf0000010, %eax
.Lespfix_fault_done:
	movl %eax, 28(%esi)
	movl %ss, %eax
	movl %eax, 32(%esi)
	movl %esp, 36(%esi)
	movl $(__KERNEL_DS), %eax
	movl %eax, %ss
	movl %ebp, %esp
	popfl
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret
	_ASM_EXTABLE_TYPE(.Lespfix_fault, .Lespfix_fault_done, FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
	.size entry_ktest_espfix, . - entry_ktest_espfix

/*
 * user_ktest_run(ip (eax), sp (edx)): runs user code at ip until it
 * executes the exit gate, and returns the user's eax. The exit gate
 * records the user's five-word frame in user_ktest_frame and its other
 * registers in user_ktest_regs.
 */
	.globl user_ktest_run
	.type user_ktest_run, @function
user_ktest_run:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushfl
	pushl %ds
	pushl %es
	pushl %fs
	movl %esp, user_ktest_kernel_sp
	pushl $(__USER_DS)
	pushl %edx
	pushl $0x2
	pushl $(__USER_CS)
	pushl %eax
	movl $(__USER_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	xorl %eax, %eax
	movl %eax, %fs
	iret
	.size user_ktest_run, . - user_ktest_run

	.globl user_ktest_exit
	.type user_ktest_exit, @function
user_ktest_exit:
	/* On the entry stack: ip, cs, flags, sp, ss as user mode left them. */
	cld
	movl %eax, %ss:user_ktest_result
	movl %ebx, %ss:user_ktest_regs
	movl %ecx, %ss:user_ktest_regs + 4
	movl %edx, %ss:user_ktest_regs + 8
	movl %esi, %ss:user_ktest_regs + 12
	movl %edi, %ss:user_ktest_regs + 16
	movl %ebp, %ss:user_ktest_regs + 20
	movl $(__USER_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	.irp i, 0, 1, 2, 3, 4
	movl 4 * \i(%esp), %eax
	movl %eax, user_ktest_frame + 4 * \i
	.endr
	movl user_ktest_kernel_sp, %esp
	popl %fs
	popl %es
	popl %ds
	popfl
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	movl user_ktest_result, %eax
	ret
	.size user_ktest_exit, . - user_ktest_exit

	.bss
	.p2align 2
user_ktest_kernel_sp:
	.long 0
user_ktest_result:
	.long 0
	/* ebx, ecx, edx, esi, edi, ebp at the exit. */
	.globl user_ktest_regs
user_ktest_regs:
	.fill 6, 4, 0
	.globl user_ktest_frame
user_ktest_frame:
	.fill 5, 4, 0

/*
 * User-mode programs, copied to the user code page before they run; each
 * ends with the exit gate (vector 0x47).
 */
	.section .rodata
	.globl user_snip_int80, user_snip_int80_end
user_snip_int80:
	movl $20, %eax
	int $0x80
	int $0x47
user_snip_int80_end:

	/* A 16-bit stack segment from the LDT, with a 32-bit sp set. */
	.globl user_snip_espfix, user_snip_espfix_end
user_snip_espfix:
	movw $0x0f, %ax
	movw %ax, %ss
	movl $0x12341ff0, %esp
	movl $20, %eax
	int $0x80
	int $0x47
user_snip_espfix_end:

	/* The breakpoint's listener breaks the return frame. */
	.globl user_snip_int3, user_snip_int3_end
user_snip_int3:
	movl $0x7b, %eax
	movl %eax, %fs
	movl $7, %eax
	int3
	movl %fs, %ebx
	int $0x47
user_snip_int3_end:

	.section .rodata
	/*
	 * A system call through SYSENTER the way the vDSO makes it: the
	 * caller's registers survive, the sixth argument sits on the stack.
	 */
	.globl user_snip_sysenter, user_snip_sysenter_end, user_snip_sysenter_landing
user_snip_sysenter:
	movl $0x11111111, %ebx
	movl $0x22222222, %ecx
	movl $0x33333333, %edx
	movl $0x44444444, %esi
	movl $0x55555555, %edi
	movl $0x66666666, %ebp
	movl $20, %eax
	call 1f
	int $0x47
1:	pushl %ecx
	pushl %edx
	pushl %ebp
	movl %esp, %ebp
	sysenter
	int $0x80
user_snip_sysenter_landing:
	popl %ebp
	popl %edx
	popl %ecx
	ret
user_snip_sysenter_end:

	/*
	 * The way back shows in ecx and edx at the landing pad: SYSEXIT
	 * leaves the user sp and ip there, IRET restores the saved values.
	 * The second form has an unreadable user stack.
	 */
	.globl user_snip_sysenter_ways, user_snip_sysenter_ways_landing, user_snip_sysenter_ways_end
user_snip_sysenter_ways:
	movl $20, %eax
	movl $0x0bad0bad, %ecx
	movl $0x0bad0bad, %edx
	movl %esp, %ebp
	sysenter
	int $0x80
user_snip_sysenter_ways_landing:
	int $0x47
user_snip_sysenter_ways_end:

	.globl user_snip_sysenter_nostack, user_snip_sysenter_nostack_landing, user_snip_sysenter_nostack_end
user_snip_sysenter_nostack:
	movl $20, %eax
	movl $0x0bad0bad, %ecx
	movl $0x0bad0bad, %edx
	movl $0xbfff0000, %ebp
	sysenter
	int $0x80
user_snip_sysenter_nostack_landing:
	int $0x47
user_snip_sysenter_nostack_end:

	/*
	 * SYSENTER with the trap flag on: the kernel entry is single-stepped
	 * until it has fixed the flags, then the return (IRET, since SYSEXIT
	 * cannot restore TF) brings TF back and the landing pad's first
	 * instruction is stepped in user mode.
	 */
	.globl user_snip_sysenter_step, user_snip_sysenter_step_landing, user_snip_sysenter_step_end
user_snip_sysenter_step:
	movl $20, %eax
	movl $0x0bad0bad, %ecx
	movl $0x0bad0bad, %edx
	movl %esp, %ebp
	pushfl
	orl $0x100, (%esp)
	popfl
	sysenter
	int $0x80
user_snip_sysenter_step_landing:
	nop
	int $0x47
user_snip_sysenter_step_end:

	.section .note.GNU-stack, "", @progbits
