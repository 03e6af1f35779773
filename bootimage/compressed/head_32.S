/*
 * boot_entry32: the first byte of the protected-mode part. A boot loader
 * jumps here with paging off, flat segments and ESI = the boot-parameters
 * record. The image moves itself so that its copy ends at output + init_size,
 * applies its own position relocations there, clears its bss, calls
 * extract_kernel and jumps to the kernel with ESI = record, EBX = 0.
 *
 * The image is linked at address 0 and position-independent: every address
 * is reached through the GOT register (%ebx) with @GOTOFF, whose value
 * follows the image wherever it runs.
 */

#define BP_scratch		0x1e4
#define BP_kernel_alignment	0x230
#define BP_init_size		0x260
#define LOAD_PHYSICAL_ADDR	0x1000000
#define BOOT_DS			0x18
#define R_386_RELATIVE		8

	.section .head.text, "ax"
	.code32
	.globl	boot_entry32
	.type	boot_entry32, @function
boot_entry32:
	cld
	cli
	/* The record's scratch word is our stack for the one call that tells
	 * where we run. */
	leal	(BP_scratch + 4)(%esi), %esp
	call	1f
1:	popl	%edx
	subl	$(1b - boot_entry32), %edx	/* run-time address of boot_entry32 */
	call	2f
2:	popl	%ebx
	addl	$_GLOBAL_OFFSET_TABLE_ + (. - 2b), %ebx

	leal	gdt@GOTOFF(%ebx), %eax
	movl	%eax, 2(%eax)
	lgdt	(%eax)
	movl	$BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss

	/* output (%ebp) = our address rounded up to kernel_alignment, at least
	 * the default load address */
	movl	BP_kernel_alignment(%esi), %eax
	decl	%eax
	leal	(%edx, %eax), %ebp
	notl	%eax
	andl	%eax, %ebp
	cmpl	$LOAD_PHYSICAL_ADDR, %ebp
	jae	3f
	movl	$LOAD_PHYSICAL_ADDR, %ebp
3:
	/* target (%edi) = output + init_size - image size, page aligned down,
	 * so that the copy ends no higher than output + init_size */
	movl	BP_init_size(%esi), %edi
	addl	%ebp, %edi
	leal	_end@GOTOFF(%ebx), %eax
	subl	%edx, %eax
	subl	%eax, %edi
	andl	$~0xfff, %edi

	/* the copy's stack, and where to continue in the copy (%eax) */
	leal	boot_stack_end@GOTOFF(%ebx), %esp
	subl	%edx, %esp
	addl	%edi, %esp
	pushl	$0
	popfl
	pushl	%esi
	leal	relocated@GOTOFF(%ebx), %eax
	subl	%edx, %eax
	addl	%edi, %eax

	/* copy everything up to the bss, highest word first: safe when the
	 * copy overlaps the original toward higher addresses */
	leal	_bss@GOTOFF(%ebx), %ecx
	subl	%edx, %ecx
	movl	%edx, %esi
	leal	-4(%esi, %ecx), %esi
	leal	-4(%edi, %ecx), %edi
	shrl	$2, %ecx
	std
	rep	movsl
	cld
	popl	%esi
	jmp	*%eax

relocated:
	call	4f
4:	popl	%ebx
	addl	$_GLOBAL_OFFSET_TABLE_ + (. - 4b), %ebx
	leal	boot_entry32@GOTOFF(%ebx), %edx	/* the copy's base (link address 0) */

	leal	gdt@GOTOFF(%ebx), %eax
	movl	%eax, 2(%eax)
	lgdt	(%eax)

	/* clear the bss (this holds the stack, which keeps nothing yet) */
	xorl	%eax, %eax
	leal	_bss@GOTOFF(%ebx), %edi
	leal	_ebss@GOTOFF(%ebx), %ecx
	subl	%edi, %ecx
	shrl	$2, %ecx
	rep	stosl

	/* apply the image's own position relocations (the build allows no
	 * other kind) */
	leal	__rel_dyn_start@GOTOFF(%ebx), %ecx
	leal	__rel_dyn_end@GOTOFF(%ebx), %edi
5:	cmpl	%edi, %ecx
	jae	6f
	cmpb	$R_386_RELATIVE, 4(%ecx)
	jne	7f
	movl	(%ecx), %eax
	addl	%edx, (%edx, %eax)
7:	addl	$8, %ecx
	jmp	5b
6:
	leal	boot_stack_end@GOTOFF(%ebx), %esp
	pushl	%esi			/* keep the record across the call */
	pushl	%ebp
	pushl	%esi
	call	extract_kernel
	addl	$8, %esp
	popl	%esi
	xorl	%ebx, %ebx
	jmp	*%eax
	.size	boot_entry32, . - boot_entry32

	/* Slot 0 holds the table's limit and, written at run time, its base: it
	 * is the operand of lgdt. */
	.section .data.gdt, "aw"
	.balign	8
	.globl	gdt
	.hidden	gdt
gdt:
	.word	gdt_end - gdt - 1
	.long	0
	.word	0
	.quad	0
	.quad	0x00cf9a000000ffff	/* 0x10: flat 32-bit code */
	.quad	0x00cf92000000ffff	/* 0x18: flat 32-bit data */
gdt_end:

	.section .bss.boot_stack, "aw", @nobits
	.balign	16
boot_stack:
	.fill	0x1000, 1, 0
boot_stack_end:

	.section .boot_heap, "aw", @nobits
	.balign	16
	.globl	boot_heap
	.hidden	boot_heap
boot_heap:
	.fill	0x10000, 1, 0

	/* The kernel_info block: magic, header size, total size, and the
	 * highest setup_data type the kernel accepts. */
	.section .rodata.kernel_info, "a"
	.balign	4
	.globl	kernel_info
	.hidden	kernel_info
kernel_info:
	.ascii	"VkIf"
	.long	kernel_info_end - kernel_info
	.long	kernel_info_end - kernel_info
	.long	0x80000009
kernel_info_end:
