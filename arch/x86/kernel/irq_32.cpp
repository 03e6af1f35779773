// Interrupt stacks: the switch onto them and the back link stack walks
// follow. The stacks are static per-CPU blocks; they are entered only with
// interrupts off (hard) or from the soft-interrupt core (soft), and a nested
// interrupt that finds itself on the hard-interrupt stack stays there.
#include <asm/irq_stack.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/percpu.h>

namespace vorix {
x86_irq_stacks irq_stacks[NR_CPUS];
int x86_stack_lookup_entry(unsigned long *addr, stack_extent *info);
int x86_stack_lookup_doublefault(unsigned long *addr, stack_extent *info);

namespace {
constexpr unsigned long STACK_WORDS = THREAD_SIZE_BYTES / sizeof(long);
__aligned(THREAD_SIZE_BYTES) unsigned long hardirq_stack_space[NR_CPUS][STACK_WORDS];
__aligned(THREAD_SIZE_BYTES) unsigned long softirq_stack_space[NR_CPUS][STACK_WORDS];

unsigned long current_sp()
{
	unsigned long sp;
	asm volatile("movl %%esp, %0" : "=r"(sp));
	return sp;
}


bool within(unsigned long *addr, unsigned long *base, stack_extent *info, stack_type type)
{
	if (!base)
		return false;
	unsigned long *end = base + STACK_WORDS;
	// The top itself still counts: an empty stack.
	if (addr < base || addr > end)
		return false;
	*info = { type, base, end, reinterpret_cast<unsigned long *>(*base) };
	return true;
}
} // namespace

int x86_irq_stacks_init(unsigned int cpu)
{
	if (cpu >= NR_CPUS)
		return -ENOMEM;
	if (irq_stacks[cpu].hardirq)
		return 0;
	irq_stacks[cpu].hardirq = hardirq_stack_space[cpu];
	irq_stacks[cpu].softirq = softirq_stack_space[cpu];
	return 0;
}

// The entry stack, the interrupt and soft-interrupt stacks and the
// double-fault stack of this CPU, in that order, for the stack walker.
int x86_stack_lookup_extra(unsigned long *addr, stack_extent *info)
{
	if (!x86_stack_lookup_entry(addr, info))
		return 0;
	const x86_irq_stacks &s = irq_stacks[raw_smp_processor_id()];
	if (within(addr, s.hardirq, info, STACK_TYPE_IRQ))
		return 0;
	if (within(addr, s.softirq, info, STACK_TYPE_SOFTIRQ))
		return 0;
	return x86_stack_lookup_doublefault(addr, info);
}

void x86_call_on_stack(void (*fn)(void *), void *arg, unsigned long *stack_top)
{
	// The old sp is kept on the new stack, in the callee-saved ebx.
	asm volatile("movl %%esp, %%ebx\n\t"
		     "movl %[top], %%esp\n\t"
		     "call *%[fn]\n\t"
		     "movl %%ebx, %%esp"
		     : "+a"(arg)
		     : [fn] "r"(fn), [top] "r"(stack_top)
		     : "ebx", "ecx", "edx", "memory", "cc");
}

void x86_handle_irq_on_stack(void (*handler)(void *), void *arg, pt_regs *regs)
{
	unsigned long *stack = irq_stacks[smp_processor_id()].hardirq;
	unsigned long cur = current_sp() & ~(THREAD_SIZE_BYTES - 1);
	if (user_mode(regs) || !stack || cur == reinterpret_cast<unsigned long>(stack)) {
		handler(arg);
		return;
	}
	stack[0] = current_sp();
	x86_call_on_stack(handler, arg, stack + STACK_WORDS);
}

void x86_softirq_on_irq_stack(void (*body)(void *), void *arg)
{
	unsigned long *stack = irq_stacks[smp_processor_id()].softirq;
	stack[0] = current_sp();
	x86_call_on_stack(body, arg, stack + STACK_WORDS);
}
} // namespace vorix
