/*
 * The first sectors of bootimage: a boot sector that only explains itself,
 * the boot-protocol header at 0x1f1 that loaders read and fill in, and
 * setup_start, where the loader enters the set-up at 0x200 in real mode.
 *
 * Fields that depend on the finished image (setup_sects, syssize, the
 * payload, init_size and kernel_info offsets) are filled in by the image
 * builder and are zero here.
 */
/* The values of the boot protocol (as in asm/bootparam.h, which is C only). */
#define BOOT_FLAG_MAGIC		0xaa55
#define BOOT_PROTOCOL_VERSION	0x020f
#define LOADED_HIGH		0x01
#define XLF_EFI_HANDOVER_32	0x0004
#define COMMAND_LINE_SIZE	2048
#define SETUP_SIGNATURE		0x5a5aaa55

#define BOOTSEG		0x07c0
#define STACK_SIZE	0x400

	.code16
	.section ".bstext", "ax"
	.globl	bootsect_start
bootsect_start:
	ljmp	$BOOTSEG, $1f
1:	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	xorw	%sp, %sp
	sti
	cld
	movw	$bootsect_msg, %si
2:	lodsb
	andb	%al, %al
	jz	3f
	movb	$0x0e, %ah
	movw	$0x0007, %bx
	int	$0x10
	jmp	2b
3:	xorw	%ax, %ax		/* wait for a key, then reboot */
	int	$0x16
	int	$0x19
	ljmp	$0xf000, $0xfff0	/* if the BIOS would not */

	.section ".bsdata", "a"
bootsect_msg:
	.ascii	"This kernel image has to be started by a boot loader.\r\n\n"
	.asciz	"Remove the disk and press any key to reboot...\r\n"

	.section ".header", "a"
	.globl	sentinel
sentinel:
	.byte	0xff, 0xff		/* a loader that copies this sector gets sanitized */

	.globl	hdr
hdr:
setup_sects:		.byte	0
root_flags:		.word	1
syssize:		.long	0
ram_size:		.word	0
vid_mode:		.word	0xffff
root_dev:		.word	0
boot_flag:		.word	BOOT_FLAG_MAGIC

	/* Offset 0x200: the loader jumps here. */
	.globl	_start
_start:
	.byte	0xeb			/* a two-byte jump over the header */
	.byte	start_of_setup - 1f
1:
			.ascii	"HdrS"
			.word	BOOT_PROTOCOL_VERSION
realmode_swtch:		.long	0
start_sys_seg:		.word	0x1000
			.word	kernel_version - 512
type_of_loader:		.byte	0
loadflags:		.byte	LOADED_HIGH
setup_move_size:	.word	0x8000
code32_start:		.long	0x100000
ramdisk_image:		.long	0
ramdisk_size:		.long	0
bootsect_kludge:	.long	0
heap_end_ptr:		.word	_end + STACK_SIZE - 512
ext_loader_ver:		.byte	0
ext_loader_type:	.byte	0
cmd_line_ptr:		.long	0
initrd_addr_max:	.long	0x7fffffff
kernel_alignment:	.long	0x200000
relocatable_kernel:	.byte	1
min_alignment:		.byte	13
xloadflags:		.word	XLF_EFI_HANDOVER_32
cmdline_size:		.long	COMMAND_LINE_SIZE - 1
hardware_subarch:	.long	0
hardware_subarch_data:	.quad	0
payload_offset:		.long	0
payload_length:		.long	0
setup_data:		.quad	0
pref_address:		.quad	0x1000000
init_size:		.long	0
handover_offset:	.long	0
kernel_info_offset:	.long	0
	.globl	hdr_end
hdr_end:

/*
 * setup_start. DS is our segment; CS may be DS + 0x20 (entry at 0x200 as
 * offset 0); SS:SP is the loader's. The stack top is computed in C on the
 * loader's stack, which must be valid anyway since interrupts may be on.
 */
	.section ".entrytext", "ax"
start_of_setup:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	movzwl	%sp, %esp		/* 32-bit addressing must not see junk */
	xorl	%ecx, %ecx
	movw	%ss, %dx
	cmpw	%ax, %dx
	sete	%cl			/* same_segment */
	movzwl	%sp, %edx		/* sp */
	movl	$hdr, %eax
	pushl	$_end			/* data_end */
	calll	setup_stack_top
	addl	$4, %esp

	movzwl	%ax, %edx
	movw	%ds, %ax
	movw	%ax, %ss
	movl	%edx, %esp
	sti

	/* Run at offsets relative to our own segment from here on. */
	pushw	%ds
	pushw	$1f
	lretw
1:
	cmpl	$SETUP_SIGNATURE, setup_sig
	jne	setup_bad

	movw	$__bss_start, %di
	movw	$_end + 3, %cx
	xorl	%eax, %eax
	subw	%di, %cx
	shrw	$2, %cx
	rep	stosl

	calll	setup_main
	jmp	setup_halt

/* A truncated set-up: say so with the BIOS alone, the rest may be missing. */
setup_bad:
	movw	$setup_corrupt, %si
2:	lodsb
	andb	%al, %al
	jz	setup_halt
	movb	$0x0e, %ah
	movw	$0x0007, %bx
	movw	$0x0001, %cx
	int	$0x10
	jmp	2b

	.globl	setup_halt
setup_halt:
	hlt
	jmp	setup_halt

setup_corrupt:
	.asciz	"\aNo setup signature found...\r\n"

	.section ".rodata.release", "a"
kernel_version:
	.asciz	VORIX_RELEASE_STR
