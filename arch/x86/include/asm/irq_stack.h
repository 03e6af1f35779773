// Per-CPU interrupt stacks and the double-fault task.
//
// Each CPU has an 8 KiB hard-interrupt and an 8 KiB soft-interrupt stack,
// aligned to their size. While one is in use its lowest word holds the
// stack pointer of the interrupted stack, which is how stack walks leave
// it. A double fault switches through a task gate to its own task and
// stack, so even a fault on a broken kernel stack can still be reported.
#pragma once
#include <asm/ptrace.h>
#include <vorix/types.h>
#include <vorix/threads.h>

namespace vorix {
struct x86_irq_stacks {
	unsigned long *hardirq;
	unsigned long *softirq;
};
extern x86_irq_stacks irq_stacks[NR_CPUS];

int x86_irq_stacks_init(unsigned int cpu);
// Calls fn(arg) with sp at stack_top, then restores sp.
void x86_call_on_stack(void (*fn)(void *), void *arg, unsigned long *stack_top);
// Runs handler(arg) on this CPU's hard-interrupt stack unless the frame
// came from user mode or this already runs on that stack.
void x86_handle_irq_on_stack(void (*handler)(void *), void *arg, pt_regs *regs);
// Runs body(arg) on this CPU's soft-interrupt stack.
void x86_softirq_on_irq_stack(void (*body)(void *), void *arg);

// The task-state segments: the CPU's own (selector 0x80) and the
// double-fault task (0xf8) that the vector-8 task gate enters.
void x86_tss_init(unsigned int cpu);
} // namespace vorix
