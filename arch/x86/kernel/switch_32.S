/*
 * The stack half of a task switch, and the first code a new task runs.
 *
 * x86_switch_stacks(prev in eax, next in edx) pushes prev's callee-saved
 * registers and flags as its switch frame, parks prev's stack pointer in
 * prev's thread state, takes next's, pops next's frame and jumps to the
 * register half; that returns prev in eax to the return address of next's
 * frame: the scheduler for a task that ran before, the fork-return stub
 * for a new one.
 */
	.section .sched.text, "ax"
	.globl x86_switch_stacks
	.type x86_switch_stacks, @function
x86_switch_stacks:
	pushl %ebp
	pushl %ebx
	pushl %edi
	pushl %esi
	pushfl
	movl x86_task_saved_sp_offset, %ecx
	movl %esp, (%eax,%ecx)
	movl (%edx,%ecx), %esp
	popfl
	popl %esi
	popl %edi
	popl %ebx
	popl %ebp
	jmp x86_switch_thread_state
	.size x86_switch_stacks, . - x86_switch_stacks

/*
 * A new task's first switch-in lands here with prev in eax, its kernel
 * function in ebx and the argument in edi; sp points at its register
 * frame. x86_fork_return(prev, regs, fn, arg) "returns" to the user-mode
 * exit.
 */
	.globl x86_fork_return_stub
	.type x86_fork_return_stub, @function
x86_fork_return_stub:
	movl %esp, %edx
	movl %ebx, %ecx
	pushl %edi
	pushl $x86_fork_return_tail
	jmp x86_fork_return
x86_fork_return_tail:
	addl $4, %esp
	jmp x86_return_to_user
	.size x86_fork_return_stub, . - x86_fork_return_stub

	.section .note.GNU-stack, "", @progbits
