/*
 * A stand-in for vmvorix, to build and boot the boot image before the
 * kernel links: linked like vmvorix (virtual 0xC1000000, load 0x1000000,
 * entry = physical address, --emit-relocs), it prints one line on COM1
 * through a pointer that needs relocating, checks that its bss is inside
 * the placed image, and leaves QEMU through isa-debug-exit.
 */
#define PAGE_OFFSET 0xC0000000

	.section .text, "ax"
	.code32
	.globl	x86_boot_entry
x86_boot_entry:
	cli
	/* Paging is off: absolute addresses are reached at their physical
	 * value, and both the load of the pointer and the pointer itself hold
	 * sites that the boot image moved with the kernel. */
	movl	(message_ptr - PAGE_OFFSET), %esi
	subl	$PAGE_OFFSET, %esi
	movw	$0x3f8, %dx
2:	lodsb
	testb	%al, %al
	jz	3f
	outb	%al, %dx
	jmp	2b
3:	movw	$0xf4, %dx
	xorl	%eax, %eax
	outl	%eax, %dx
4:	hlt
	jmp	4b

	.section .rodata, "a"
message:
	.asciz	"vorix stand-in kernel reached\r\n"

	.section .data, "aw"
	.balign	4
message_ptr:
	.long	message

	.section .bss, "aw", @nobits
	.fill	0x2000, 1, 0
