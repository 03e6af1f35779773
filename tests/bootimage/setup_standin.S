/*
 * A stand-in for the protected-mode part of bootimage, loaded at 0x100000,
 * for the boot test of the real-mode set-up alone. It checks what the
 * set-up promises at code32_start and reports on COM1:
 *   "setup: 32-bit entry cs=0010 ds=0018 e820=NN", the memory sizes and
 *   screen found, and "setup: ok"
 * or "setup: bad state", then leaves QEMU through isa-debug-exit (port 0xf4)
 * with 0 (ok) or 1. NN is the number of e820 entries in boot_params (ESI),
 * and the check also wants the first entry to be RAM at address 0.
 */
	.code32
	.text
	.globl	_start
_start:
	/* The registers the set-up promises to clear, and the LDT. */
	movl	%ecx, %eax
	orl	%edx, %eax
	orl	%ebx, %eax
	orl	%ebp, %eax
	orl	%edi, %eax
	sldt	%cx
	orw	%cx, %ax
	movl	%eax, regs_or

	movl	%esi, %ebp		/* boot_params */
	movl	$0x3f8, %edx

	movl	$msg_entry, %esi
	call	puts
	movw	%cs, %ax
	call	puthex16
	movl	$msg_ds, %esi
	call	puts
	movw	%ds, %ax
	call	puthex16
	movl	$msg_e820, %esi
	call	puts
	movzbl	0x1e8(%ebp), %eax
	call	puthex8
	movl	$msg_mem, %esi
	call	puts
	movl	0x1e0(%ebp), %eax
	call	puthex32
	movb	$' ', %al
	call	putc
	movw	0x02(%ebp), %ax
	call	puthex16
	movl	$msg_video, %esi
	call	puts
	movb	0x06(%ebp), %al
	call	puthex8
	movb	$' ', %al
	call	putc
	movb	0x07(%ebp), %al
	call	puthex8
	movb	$'x', %al
	call	putc
	movb	0x0e(%ebp), %al
	call	puthex8
	movb	$' ', %al
	call	putc
	movw	0x10(%ebp), %ax
	call	puthex16
	movl	$msg_nl, %esi
	call	puts

	/* Cleared registers, CS 0x10, DS = ES = FS = GS = SS 0x18, TR 0x20,
	   at least two e820 entries, the first usable RAM at 0, and the
	   header copied into the record after the loader filled it in. */
	cmpl	$0, regs_or
	jne	bad
	movw	%cs, %ax
	cmpw	$0x10, %ax
	jne	bad
	movw	%ds, %ax
	cmpw	$0x18, %ax
	jne	bad
	movw	%es, %ax
	cmpw	$0x18, %ax
	jne	bad
	movw	%fs, %ax
	cmpw	$0x18, %ax
	jne	bad
	movw	%gs, %ax
	cmpw	$0x18, %ax
	jne	bad
	movw	%ss, %ax
	cmpw	$0x18, %ax
	jne	bad
	str	%ax
	cmpw	$0x20, %ax
	jne	bad
	cmpb	$2, 0x1e8(%ebp)
	jb	bad
	cmpl	$0, 0x2d0(%ebp)
	jne	bad
	cmpl	$1, 0x2d0+16(%ebp)
	jne	bad
	cmpl	$0x53726448, 0x202(%ebp)	/* "HdrS" */
	jne	bad
	cmpb	$0, 0x210(%ebp)			/* type_of_loader */
	je	bad

	/* QEMU runs with -m 128 and a VGA in text mode 3: E801 reports the
	   memory above 1 MiB less what the firmware keeps at the top (15 MiB
	   plus the rest in 64 KiB blocks), 88h caps at 63 MiB, and the screen
	   is 80 x 25 with a 16-line font. */
	cmpl	$(126 * 1024), 0x1e0(%ebp)	/* alt_mem_k */
	jb	bad
	cmpl	$(127 * 1024), 0x1e0(%ebp)
	ja	bad
	cmpw	$0xfc00, 0x02(%ebp)		/* ext_mem_k */
	jne	bad
	cmpb	$3, 0x06(%ebp)			/* orig_video_mode */
	jne	bad
	cmpb	$80, 0x07(%ebp)			/* orig_video_cols */
	jne	bad
	cmpb	$25, 0x0e(%ebp)			/* orig_video_lines */
	jne	bad
	cmpw	$16, 0x10(%ebp)			/* orig_video_points */
	jne	bad

	movl	$msg_ok, %esi
	call	puts
	movb	$0, %al
	jmp	leave
bad:
	movl	$msg_bad, %esi
	call	puts
	movb	$1, %al
leave:
	movw	$0xf4, %dx
	outb	%al, %dx
1:	hlt
	jmp	1b

/* COM1 output: AL; uses DX = 0x3f8 set by the caller. */
putc:
	pushl	%eax
	movw	$0x3fd, %dx
2:	inb	%dx, %al
	testb	$0x20, %al
	jz	2b
	popl	%eax
	movw	$0x3f8, %dx
	outb	%al, %dx
	ret

puts:
	lodsb
	testb	%al, %al
	jz	3f
	call	putc
	jmp	puts
3:	ret

puthex32:
	pushl	%eax
	shrl	$16, %eax
	call	puthex16
	popl	%eax
puthex16:
	pushl	%eax
	movb	%ah, %al
	call	puthex8
	popl	%eax
puthex8:
	pushl	%eax
	shrb	$4, %al
	call	puthex4
	popl	%eax
puthex4:
	pushl	%eax
	andb	$15, %al
	addb	$'0', %al
	cmpb	$'9', %al
	jbe	4f
	addb	$7, %al
4:	call	putc
	popl	%eax
	ret

regs_or:	.long	0
msg_entry:	.asciz	"setup: 32-bit entry cs="
msg_ds:		.asciz	" ds="
msg_e820:	.asciz	" e820="
msg_mem:	.asciz	"\nsetup: alt_mem_k="
msg_video:	.asciz	"\nsetup: video mode "
msg_nl:		.asciz	"\n"
msg_ok:		.asciz	"setup: ok\n"
msg_bad:	.asciz	"setup: bad state\n"
