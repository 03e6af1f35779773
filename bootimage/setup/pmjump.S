/*
 * protected_mode_jump(entry, bootparams): the last step of the set-up.
 * EAX = 32-bit entry point, EDX = linear address of boot_params. The GDT
 * is loaded already; CS 0x10, data 0x18, TSS 0x20.
 */
	.code16
	.text
	.globl	protected_mode_jump
	.type	protected_mode_jump, @function
protected_mode_jump:
	movl	%edx, %esi		/* boot_params, for the 32-bit entry */

	xorl	%ebx, %ebx
	movw	%cs, %bx
	shll	$4, %ebx		/* our segment base */
	addl	%ebx, 2f		/* make the far jump's target linear */
	jmp	1f			/* flush the prefetch queue */
1:
	movw	$0x18, %cx
	movw	$0x20, %di
	movl	%cr0, %edx
	orb	$1, %dl			/* PE */
	movl	%edx, %cr0

	.byte	0x66, 0xea		/* ljmpl $0x10, $in_pm32 */
2:	.long	in_pm32
	.word	0x10
	.size	protected_mode_jump, . - protected_mode_jump

	.section ".text32", "ax"
	.code32
in_pm32:
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	addl	%ebx, %esp		/* the same stack, as a flat address */
	ltr	%di
	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	lldt	%cx
	jmpl	*%eax
