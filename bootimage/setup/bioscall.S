/*
 * intcall(int_no, in, out): one BIOS interrupt with every register taken
 * from *in and, when out is not null, stored to *out afterwards.
 * Arguments (regparm): AL = interrupt, DX = in, CX = out, all offsets in
 * the set-up segment. The register record is eleven 32-bit words in
 * pushal order, then GS/FS, ES/DS and EFLAGS. DS = ES = SS on entry and
 * again on return, whatever the BIOS did to them.
 */
	.code16
	.section ".inittext", "ax"
	.globl	intcall
	.type	intcall, @function
intcall:
	/* The interrupt number is patched into the instruction below. */
	cmpb	%al, 3f
	je	1f
	movb	%al, 3f
	jmp	1f			/* flush the prefetch queue */
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal

	/* Copy the input record to the stack and load it from there. */
	subw	$44, %sp
	movw	%dx, %si
	movw	%sp, %di
	movw	$11, %cx
	rep	movsl
	popal
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd			/* int $imm8 */
3:	.byte	0

	/* Save the result, and get our segments back. */
	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal
	movw	%ss, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cld
	movzwl	%sp, %esp

	/* out was ECX in the first pushal, behind the 44-byte result. */
	movl	44+24(%esp), %edi
	andw	%di, %di
	jz	4f
	movw	%sp, %si
	movw	$11, %cx
	rep	movsl
4:	addw	$44, %sp

	popal
	popw	%gs
	popw	%fs
	popfl
	retl
	.size	intcall, . - intcall
