/*
 * memcpy and memset for the set-up (regparm: EAX = dest, EDX = src or
 * value, ECX = length), which the compiler calls for copies of records.
 * ES = DS throughout the set-up.
 */
	.code16
	.section ".inittext", "ax"

	.globl	memcpy
	.type	memcpy, @function
memcpy:
	pushw	%si
	pushw	%di
	movw	%ax, %di
	movw	%dx, %si
	pushw	%cx
	shrw	$2, %cx
	rep	movsl
	popw	%cx
	andw	$3, %cx
	rep	movsb
	popw	%di
	popw	%si
	retl
	.size	memcpy, . - memcpy

	.globl	memset
	.type	memset, @function
memset:
	pushl	%eax
	pushw	%di
	movw	%ax, %di
	movzbl	%dl, %eax
	imull	$0x01010101, %eax
	pushw	%cx
	shrw	$2, %cx
	rep	stosl
	popw	%cx
	andw	$3, %cx
	rep	stosb
	popw	%di
	popl	%eax
	retl
	.size	memset, . - memset
