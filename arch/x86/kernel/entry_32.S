/*
 * Exception entry and return. Each stub pushes the error code the
 * processor did not push (0), the address of its handler routine (into the
 * frame's gs slot) and joins x86_entry_exception, which saves the full
 * 17-word register frame, calls the handler with the frame and the error
 * code and leaves through x86_return_from_exception.
 *
 * A kernel-mode entry gets no sp/ss from the processor: the common part
 * completes the frame by pushing ss and the interrupted sp and copying the
 * six words pushed so far below them, marking the cs word with
 * FRAME_FROM_KERNEL; the return path then rebuilds a three-word IRET frame
 * just below the (possibly changed) saved sp. ebp holds the frame address
 * with bit 31 cleared while the handler runs, which is how the stack
 * walker recognises a register frame.
 */
#include <asm/segment.h>
#include <asm/extable_types.h>

#define PT_BX 0
#define PT_AX 24
#define PT_GS 40
#define PT_ORIG_AX 44
#define PT_CS 52
#define FRAME_FROM_KERNEL 0x20000000
#define CLAC_SLOT .byte 0x0f, 0x1f, 0x00	/* three-byte no-op, CLAC when patched */

	.section .text.entry, "ax"

.macro EXC_STUB vec, handler, has_code
	.p2align 4
x86_exc_stub_\vec:
	CLAC_SLOT
	cld
	.if \has_code == 0
	pushl $0
	.endif
	pushl $\handler
	jmp x86_entry_exception
	.pushsection .rodata.x86_exception_gates, "a"
	.long \vec, x86_exc_stub_\vec
	.popsection
.endm

	.pushsection .rodata.x86_exception_gates, "a"
	.p2align 2
	.globl x86_exception_gates
x86_exception_gates:
	.popsection
	.p2align 4
	.globl x86_exception_stubs
x86_exception_stubs:
	EXC_STUB 0, x86_exc_divide_error, 0
	EXC_STUB 1, x86_exc_debug, 0
	EXC_STUB 3, x86_exc_int3, 0
	EXC_STUB 4, x86_exc_overflow, 0
	EXC_STUB 5, x86_exc_bounds, 0
	EXC_STUB 6, x86_exc_invalid_op, 0
	EXC_STUB 7, x86_exc_device_not_available, 0
	EXC_STUB 9, x86_exc_coproc_segment_overrun, 0
	EXC_STUB 10, x86_exc_invalid_tss, 1
	EXC_STUB 11, x86_exc_segment_not_present, 1
	EXC_STUB 12, x86_exc_stack_segment, 1
	EXC_STUB 13, x86_exc_general_protection, 1
	EXC_STUB 14, x86_exc_page_fault, 1
	EXC_STUB 15, x86_exc_spurious, 0
	EXC_STUB 16, x86_exc_coprocessor_error, 0
	EXC_STUB 17, x86_exc_alignment_check, 1
	EXC_STUB 18, x86_mce_entry, 0
	EXC_STUB 19, x86_exc_simd_error, 0
	.pushsection .rodata.x86_exception_gates, "a"
	.long 2, x86_entry_nmi
	.long -1, 0
	.popsection

.macro SAVE_ALL
	cld
	pushl %fs
	pushl %eax
	movl $(__KERNEL_PERCPU), %eax
	movl %eax, %fs
	popl %eax
	andl $0xffff, 16(%esp)
	testl $3, 16(%esp)
	jnz 101f
	orl $(FRAME_FROM_KERNEL), 16(%esp)
	pushl %ss
	pushl %eax
	leal 32(%esp), %eax		/* just above the processor's frame */
	xchgl %eax, (%esp)
	.rept 6
	pushl 28(%esp)			/* flags, cs, ip, orig_ax, gs, fs */
	.endr
101:
	pushl %es
	pushl %ds
	pushl %eax
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %edx
	pushl %ecx
	pushl %ebx
	movl $(__USER_DS), %edx
	movl %edx, %ds
	movl %edx, %es
.endm

	.p2align 4
	.globl x86_entry_exception
	.type x86_entry_exception, @function
x86_entry_exception:
	/* Stack: handler (gs slot), error code, ip, cs, flags [, sp, ss]. */
	SAVE_ALL
	movl %esp, %ebp
	andl $0x7fffffff, %ebp
	movl PT_ORIG_AX(%esp), %edx
	movl $-1, PT_ORIG_AX(%esp)
	movl PT_GS(%esp), %edi
	movl %esp, %eax
	call *%edi
	jmp x86_return_from_exception
	.size x86_entry_exception, . - x86_entry_exception

	.globl x86_return_from_exception
	.type x86_return_from_exception, @function
x86_return_from_exception:
	/* User mode (with its own exit work later) and kernel mode share the restore. */
	popl %ebx
	popl %ecx
	popl %edx
	popl %esi
	popl %edi
	popl %ebp
	/* ax, ds, es, fs, gs, orig_ax, ip, cs, flags [, sp, ss] */
	testl $(FRAME_FROM_KERNEL), 28(%esp)
	jnz 2f
	popl %eax
.Lpop_ds1:
	popl %ds
.Lpop_es1:
	popl %es
.Lpop_fs1:
	popl %fs
.Lpop_done1:
	addl $8, %esp
	iret
2:
	popl %eax
.Lpop_ds2:
	popl %ds
.Lpop_es2:
	popl %es
.Lpop_fs2:
	popl %fs
.Lpop_done2:
	addl $8, %esp
	/*
	 * ip, cs, flags, sp, ss: build flags, cs, ip, eax just below the saved
	 * sp without lowering sp first, then switch to it.
	 */
	pushl %eax
	movl 16(%esp), %eax
	pushl 12(%esp)
	popl -4(%eax)
	pushl 8(%esp)
	popl -8(%eax)
	movw $0, -6(%eax)
	pushl 4(%esp)
	popl -12(%eax)
	pushl (%esp)
	popl -16(%eax)
	leal -16(%eax), %esp
	popl %eax
	iret
	.size x86_return_from_exception, . - x86_return_from_exception

	/*
	 * NMI: no handler slot and no error code; the gs word is 0 and orig_ax
	 * keeps eax. An NMI may hit any instruction, including the exception
	 * entry and return paths above, which is why those never leave live
	 * data below sp.
	 */
	.p2align 4
	.globl x86_entry_nmi
	.type x86_entry_nmi, @function
x86_entry_nmi:
	CLAC_SLOT
	pushl %eax
	pushl $0
	SAVE_ALL
	movl %esp, %ebp
	andl $0x7fffffff, %ebp
	xorl %edx, %edx
	movl %esp, %eax
	call x86_exc_nmi
	jmp x86_return_from_exception
	.size x86_entry_nmi, . - x86_entry_nmi

	/*
	 * The double-fault task: entered through the task gate with its own
	 * stack and interrupts off. The task switch set CR0.TS and may have
	 * left NT set; neither is wanted here.
	 */
	.globl x86_entry_double_fault
	.type x86_entry_double_fault, @function
x86_entry_double_fault:
	clts
	pushl $2
	popfl
	xorl %ebp, %ebp
	call x86_double_fault_task_entry
1:	hlt
	jmp 1b
	.size x86_entry_double_fault, . - x86_entry_double_fault

	/* A bad saved selector is replaced by the null selector. */
	_ASM_EXTABLE_TYPE(.Lpop_ds1, .Lpop_es1, FIXUP_DATA(FIXUP_POP_REG, 8, 0))
	_ASM_EXTABLE_TYPE(.Lpop_es1, .Lpop_fs1, FIXUP_DATA(FIXUP_POP_REG, 9, 0))
	_ASM_EXTABLE_TYPE(.Lpop_fs1, .Lpop_done1, FIXUP_DATA(FIXUP_POP_REG, 10, 0))
	_ASM_EXTABLE_TYPE(.Lpop_ds2, .Lpop_es2, FIXUP_DATA(FIXUP_POP_REG, 8, 0))
	_ASM_EXTABLE_TYPE(.Lpop_es2, .Lpop_fs2, FIXUP_DATA(FIXUP_POP_REG, 9, 0))
	_ASM_EXTABLE_TYPE(.Lpop_fs2, .Lpop_done2, FIXUP_DATA(FIXUP_POP_REG, 10, 0))

	.section .note.GNU-stack, "", @progbits
