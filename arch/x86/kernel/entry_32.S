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
 *
 * The processor enters from user mode on the small per-CPU entry stack
 * (TSS.sp0); the register save moves the frame to the task stack. A
 * kernel-mode entry that finds itself on the entry stack copies the whole
 * entry stack along and marks the frame, and the kernel return path copies
 * it back, so the interrupted code resumes on the entry stack with its
 * contents intact. Returns to user mode leave from the entry stack; one to
 * a 16-bit stack segment from the LDT goes through the ESPFIX segment,
 * whose base makes the stack addressable at an sp that carries the user's
 * high sp bits, so IRET leaves no kernel address bits behind.
 */
#include <asm/cpu_entry_area.h>
#include <asm/segment.h>
#include <asm/extable_types.h>
#include <vorix/errno.h>

#include "entry_32.inc"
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

/*
 * On the ESPFIX stack (ss is the ESPFIX segment): switch to the flat stack
 * that holds the same bytes. The segment base (only bits 16-31 are used)
 * comes from this CPU's descriptor table, found with SGDT; %cs is the one
 * segment known to be flat here. Clobbers eax only.
 */
.macro UNWIND_ESPFIX_STACK
	movl %ss, %eax
	cmpw $(__ESPFIX_SS), %ax
	jne .Lno_espfix_\@
	pushl %ecx
	subl $8, %esp
	sgdt (%esp)
	movl 2(%esp), %ecx
	movb %cs:GDT_ESPFIX_OFFSET + 4(%ecx), %al
	movb %cs:GDT_ESPFIX_OFFSET + 7(%ecx), %ah
	shll $16, %eax
	addl $8, %esp
	popl %ecx
	addl %esp, %eax
	pushl $(__KERNEL_DS)
	pushl %eax
	lss (%esp), %esp
.Lno_espfix_\@:
.endm

/*
 * Off the entry stack onto the task stack. Runs after the full frame is
 * saved, so esi, edi and ecx may be used.
 */
.macro SWITCH_TO_KERNEL_STACK
	movl PER_CPU_VAR(cpu_entry_area_ptr), %ecx
	addl $(CEA_ENTRY_STACK_TOP), %ecx
	subl %esp, %ecx
	cmpl $(CEA_PAGE), %ecx
	jae .Lend_\@
	movl %esp, %esi
	movl %esp, %edi
	andl $~(CEA_PAGE - 1), %edi
	movl CEA_PAGE + ENTRY_STACK_TOP_TO_SP1(%edi), %edi
	movl $(PT_SIZE), %ecx
	testl $3, PT_CS(%esp)
	jnz .Lcopy_\@
	/*
	 * A kernel-mode entry interrupted code running on the entry stack:
	 * take all of it along, and mark the frame so that the return path
	 * puts it back.
	 */
	orl $(FRAME_FROM_ENTRY_STACK), PT_CS(%esp)
	movl %esi, %ecx
	andl $~(CEA_PAGE - 1), %ecx
	addl $(CEA_PAGE), %ecx
	subl %esi, %ecx
.Lcopy_\@:
	subl %ecx, %edi
	/* The task stack holds nothing of ours yet: switch first, then copy. */
	movl %edi, %esp
	shrl $2, %ecx
	cld
	rep movsl
.Lend_\@:
.endm

.macro SAVE_ALL gs_zero=0 unwind_espfix=0 switch_stacks=1 ax_value=%eax
	cld
	.if \gs_zero
	pushl $0
	.endif
	pushl %fs
	pushl %eax
	movl $(__KERNEL_PERCPU), %eax
	movl %eax, %fs
	.if \unwind_espfix
	UNWIND_ESPFIX_STACK
	.endif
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
	pushl \ax_value
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %edx
	pushl %ecx
	pushl %ebx
	movl $(__USER_DS), %edx
	movl %edx, %ds
	movl %edx, %es
	.if \switch_stacks
	SWITCH_TO_KERNEL_STACK
	.endif
.endm

/*
 * Pops the frame from bx to fs, skips gs and orig_ax, and IRETs. A kernel
 * frame gets its three-word IRET frame rebuilt below the saved sp first.
 */
.macro RESTORE_AND_IRET verw=0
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
.Lpop_ds1_\@:
	popl %ds
.Lpop_es1_\@:
	popl %es
.Lpop_fs1_\@:
	popl %fs
.Lpop_done1_\@:
	addl $8, %esp
	.if \verw
	cmpb $0, %cs:x86_clear_buffers_on_user_return
	je .Liret1_\@
	verw %cs:x86_buffer_clear_selector
	.endif
.Liret1_\@:
	iret
2:
	popl %eax
.Lpop_ds2_\@:
	popl %ds
.Lpop_es2_\@:
	popl %es
.Lpop_fs2_\@:
	popl %fs
.Lpop_done2_\@:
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
.Liret2_\@:
	iret
	/* A bad saved selector is replaced by the null selector. */
	_ASM_EXTABLE_TYPE(.Lpop_ds1_\@, .Lpop_es1_\@, FIXUP_DATA(FIXUP_POP_REG, 8, 0))
	_ASM_EXTABLE_TYPE(.Lpop_es1_\@, .Lpop_fs1_\@, FIXUP_DATA(FIXUP_POP_REG, 9, 0))
	_ASM_EXTABLE_TYPE(.Lpop_fs1_\@, .Lpop_done1_\@, FIXUP_DATA(FIXUP_POP_REG, 10, 0))
	_ASM_EXTABLE_TYPE(.Lpop_ds2_\@, .Lpop_es2_\@, FIXUP_DATA(FIXUP_POP_REG, 8, 0))
	_ASM_EXTABLE_TYPE(.Lpop_es2_\@, .Lpop_fs2_\@, FIXUP_DATA(FIXUP_POP_REG, 9, 0))
	_ASM_EXTABLE_TYPE(.Lpop_fs2_\@, .Lpop_done2_\@, FIXUP_DATA(FIXUP_POP_REG, 10, 0))
	/* A failing IRET is reported with the frame it could not restore. */
	_ASM_EXTABLE_TYPE(.Liret1_\@, x86_entry_iret_fault, FIXUP_DATA(FIXUP_DEFAULT, 0, 0))
	_ASM_EXTABLE_TYPE(.Liret2_\@, x86_entry_iret_fault, FIXUP_DATA(FIXUP_DEFAULT, 0, 0))
.endm

	.p2align 4
	.globl x86_entry_exception
	.type x86_entry_exception, @function
x86_entry_exception:
	/* Stack: handler (gs slot), error code, ip, cs, flags [, sp, ss]. */
	SAVE_ALL unwind_espfix=1
	movl %esp, %ebp
	andl $0x7fffffff, %ebp
	movl PT_ORIG_AX(%esp), %edx
	movl $-1, PT_ORIG_AX(%esp)
	movl PT_GS(%esp), %ecx
	movl %esp, %eax
	call x86_trap_dispatch
	jmp x86_return_from_exception
	.size x86_entry_exception, . - x86_entry_exception

	/*
	 * Reached through the exception table when IRET faults: sp points
	 * at the IRET frame the instruction could not restore.
	 */
	.p2align 4
	.globl x86_entry_iret_fault
	.type x86_entry_iret_fault, @function
x86_entry_iret_fault:
	pushl $0
	pushl $x86_exc_iret
	jmp x86_entry_exception
	.size x86_entry_iret_fault, . - x86_entry_iret_fault

	.globl x86_return_from_exception
	.type x86_return_from_exception, @function
x86_return_from_exception:
	testl $3, PT_CS(%esp)
	jnz x86_return_to_user
	testl $(FRAME_FROM_ENTRY_STACK), PT_CS(%esp)
	jz 1f
	/*
	 * Back onto the entry stack: copy everything up to the task-stack top
	 * to just below the entry-stack top, and move sp only when the copy
	 * is complete (an NMI may use the stack below sp at any time).
	 */
	andl $~(FRAME_MARKERS_CLEARED_ON_KERNEL_RETURN), PT_CS(%esp)
	movl PER_CPU_VAR(cpu_entry_area_ptr), %ecx
	movl %esp, %esi
	movl CEA_TSS_SP0(%ecx), %edi
	movl CEA_TSS_SP1(%ecx), %ecx
	subl %esi, %ecx
	subl %ecx, %edi
	movl %edi, %ebx
	shrl $2, %ecx
	cld
	rep movsl
	movl %ebx, %esp
1:
	RESTORE_AND_IRET
	.size x86_return_from_exception, . - x86_return_from_exception

	.globl x86_return_to_user
	.type x86_return_to_user, @function
x86_return_to_user:
	/* Leave from the entry stack: copy the frame below its top first. */
	movl PER_CPU_VAR(cpu_entry_area_ptr), %edi
	movl CEA_TSS_SP0(%edi), %edi
	subl $(PT_SIZE), %edi
	movl %esp, %esi
	movl %edi, %ebx
	movl $(PT_SIZE / 4), %ecx
	cld
	rep movsl
	movl %ebx, %esp
	SWITCH_TO_ESPFIX_STACK
	RESTORE_AND_IRET verw=1
	.size x86_return_to_user, . - x86_return_to_user

	/* VERW of the kernel data selector clears the processor's buffers. */
	.p2align 1
	.globl x86_buffer_clear_selector
x86_buffer_clear_selector:
	.word __KERNEL_DS

	/*
	 * int 0x80: the system-call number is orig_ax, and the result word
	 * holds -ENOSYS until a handler answers. The return always goes the
	 * user-mode way; a kernel-mode caller (only tests do that) comes back
	 * through its frame's kernel marker.
	 */
	.p2align 4
	.globl x86_entry_int80
	.type x86_entry_int80, @function
x86_entry_int80:
	CLAC_SLOT
	pushl %eax
	SAVE_ALL gs_zero=1 ax_value=$(-ENOSYS)
	movl %esp, %eax
	call x86_int80_syscall_entry
	jmp x86_return_to_user
	.size x86_entry_int80, . - x86_entry_int80

	/*
	 * SYSENTER: the processor loaded sp with the top of the entry stack
	 * and left every other register as user mode had it; the vDSO put the
	 * user sp in ebp. The frame is built by hand on the task stack.
	 */
	.p2align 4
	.globl x86_entry_sysenter
	.type x86_entry_sysenter, @function
x86_entry_sysenter:
	pushfl
	pushl %eax
	/* An address-space switch would go here. */
	popl %eax
	popfl
	movl ENTRY_STACK_TOP_TO_SP1(%esp), %esp
	pushl $(__USER_DS)
	pushl $0			/* sp, filled in from ebp */
	pushfl
	pushl $(__USER_CS)
	pushl $0			/* ip, the vDSO landing pad */
	pushl %eax
	SAVE_ALL gs_zero=1 switch_stacks=0 ax_value=$(-ENOSYS)
	/*
	 * SYSENTER leaves NT, AC and TF as they were; they must not stay on
	 * once interrupts are enabled. The saved flags keep them.
	 */
	testl $(X86_EFLAGS_NT | X86_EFLAGS_AC | X86_EFLAGS_TF), PT_FLAGS(%esp)
	jnz .Lsysenter_fix_flags
.Lsysenter_flags_done:
	movl %esp, %eax
	call x86_sysenter_entry
	testb %al, %al
	jz x86_return_to_user
	/*
	 * SYSEXIT: flags and ax go to the entry stack, ip and sp into edx and
	 * ecx; interrupts come back on with STI, whose shadow covers SYSEXIT.
	 */
	movl PER_CPU_VAR(cpu_entry_area_ptr), %eax
	movl CEA_TSS_SP0(%eax), %eax
	subl $8, %eax
	movl PT_FLAGS(%esp), %edi
	movl %edi, (%eax)
	movl PT_AX(%esp), %edi
	movl %edi, 4(%eax)
	movl PT_IP(%esp), %edx
	movl PT_SP(%esp), %ecx
.Lsysexit_fs:
	movw PT_FS(%esp), %fs
	popl %ebx
	addl $8, %esp			/* cx and dx carry sp and ip */
	popl %esi
	popl %edi
	popl %ebp
	movl %eax, %esp
	cmpb $0, x86_clear_buffers_on_user_return
	je 1f
	verw %cs:x86_buffer_clear_selector
1:
	btrl $(X86_EFLAGS_IF_BIT), (%esp)
	popfl
	popl %eax
	sti
	sysexit
	/*
	 * A user single-stepping into SYSENTER takes a debug trap at every
	 * instruction of the entry until the POPF below turns TF off (the last
	 * one reports the JMP after it). The debug handler ignores kernel
	 * single steps from x86_entry_sysenter up to the label after this
	 * block, x86_entry_sysenter_flags_done.
	 */
.Lsysenter_fix_flags:
	pushl $0x2
	popfl
	jmp .Lsysenter_flags_done
	.globl x86_entry_sysenter_flags_done
x86_entry_sysenter_flags_done:
	/* A bad fs selector becomes the null selector, and the load is retried. */
.Lsysexit_fs_fault:
	movl $0, PT_FS(%esp)
	jmp .Lsysexit_fs
	.size x86_entry_sysenter, . - x86_entry_sysenter
	_ASM_EXTABLE_TYPE(.Lsysexit_fs, .Lsysexit_fs_fault, FIXUP_DATA(FIXUP_DEFAULT, 0, 0))

	/*
	 * The interrupt entries have a text section of their own: a stack
	 * trace taken inside a handler is cut after its entry frame there,
	 * since what the interrupt happened to hit below it is noise.
	 */
	.section .irqentry.text, "ax"

	/*
	 * One 8-byte stub per external vector 0x20-0xff: push the vector as a
	 * sign-extended byte and join the common interrupt entry (device
	 * vectors) or the spurious one (the system-vector range). The gates
	 * are computed from the stub address.
	 */
	.p2align 3
	.globl x86_irq_vector_stubs
x86_irq_vector_stubs:
	vector = 0x20
	.rept 0x100 - 0x20
	.p2align 3, 0xcc
	.byte 0x6a, vector		/* pushl $(signed byte) */
	.if vector < 0xec
	{disp32} jmp x86_entry_irq
	.else
	{disp32} jmp x86_entry_spurious
	.endif
	vector = vector + 1
	.endr
	.p2align 3, 0xcc

.macro IRQ_ENTRY name, handler
	.p2align 4
	.globl \name
	.type \name, @function
\name:
	CLAC_SLOT
	SAVE_ALL gs_zero=1
	movl %esp, %ebp
	andl $0x7fffffff, %ebp
	movl PT_ORIG_AX(%esp), %edx
	movl $-1, PT_ORIG_AX(%esp)
	movl %esp, %eax
	movl $\handler, %ecx
	call x86_trap_dispatch
	jmp x86_return_from_exception
	.size \name, . - \name
.endm

	IRQ_ENTRY x86_entry_irq, x86_irq_dispatch
	IRQ_ENTRY x86_entry_spurious, x86_spurious_interrupt

	.section .text.entry, "ax"

	/*
	 * NMI: no handler slot and no error code; the gs word is 0 and orig_ax
	 * keeps eax. An NMI may hit any instruction, including the entry and
	 * return paths above, which is why those never leave live data below
	 * sp. It does not move to the task stack with its frame: on the entry
	 * stack it only runs the handler on the task stack. One that arrives
	 * between the switch to the ESPFIX stack and IRET returns there.
	 */
	.p2align 4
	.globl x86_entry_nmi
	.type x86_entry_nmi, @function
x86_entry_nmi:
	CLAC_SLOT
	pushl %eax
	movl %ss, %eax
	cmpw $(__ESPFIX_SS), %ax
	popl %eax
	je .Lnmi_espfix_stack
	pushl %eax
	pushl $0
	SAVE_ALL unwind_espfix=1 switch_stacks=0
.Lnmi_common:
	movl %esp, %ebp
	andl $0x7fffffff, %ebp
	xorl %edx, %edx
	movl %esp, %eax
	movl PER_CPU_VAR(cpu_entry_area_ptr), %ecx
	addl $(CEA_ENTRY_STACK_TOP), %ecx
	subl %esp, %ecx
	cmpl $(CEA_PAGE), %ecx
	jb .Lnmi_on_entry_stack
	call x86_exc_nmi
	jmp .Lnmi_return
.Lnmi_on_entry_stack:
	movl %esp, %ebx
	movl PER_CPU_VAR(cpu_entry_area_ptr), %esp
	movl CEA_TSS_SP1(%esp), %esp
	call x86_exc_nmi
	movl %ebx, %esp
.Lnmi_return:
	testl $(FRAME_FROM_ESPFIX), PT_CS(%esp)
	jnz .Lnmi_from_espfix
	SWITCH_TO_ESPFIX_STACK
	RESTORE_AND_IRET verw=1
.Lnmi_from_espfix:
	popl %ebx
	popl %ecx
	popl %edx
	popl %esi
	popl %edi
	popl %ebp
	popl %eax
	popl %ds
	popl %es
	popl %fs
	/*
	 * gs, orig_ax, the completed five-word frame and the six-word gap lie
	 * between here and the far pointer back to the ESPFIX stack.
	 */
	lss (2 + 5 + 6) * 4(%esp), %esp
	iret
.Lnmi_espfix_stack:
	/* A far pointer to the processor's frame, then a copy of that frame. */
	pushl %ss
	pushl %esp
	addl $4, (%esp)
	.rept 3
	pushl 16(%esp)			/* flags, cs, ip */
	.endr
	pushl %eax
	pushl $0
	SAVE_ALL unwind_espfix=1 switch_stacks=0
	xorl $(FRAME_FROM_ESPFIX | FRAME_FROM_KERNEL), PT_CS(%esp)
	jmp .Lnmi_common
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

	.section .note.GNU-stack, "", @progbits
