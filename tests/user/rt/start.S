/* Program entry: argc, argv and envp from the initial stack to main(). */
	.text
	.globl _start
_start:
	xorl %ebp, %ebp
	movl (%esp), %eax
	leal 4(%esp), %edx
	leal 8(%esp,%eax,4), %ecx
	andl $-16, %esp
	pushl %ecx
	pushl %edx
	pushl %eax
	call main
	movl %eax, %ebx
	movl $252, %eax		/* exit_group */
	int $0x80
	hlt
	.section .note.GNU-stack,"",@progbits
