// Cross-CPU stack dumps. Bit 0 of in_progress admits one request at a
// time; each asked CPU clears its own bit in backtrace_mask when done.
#include <vorix/bug.h>
#include <vorix/nmi_backtrace.h>
#include <vorix/printk.h>
#include <vorix/smp_lite.h>

namespace vorix {
nmi_backtrace_hooks nmi_hooks;
bool nmi_backtrace_idle;

namespace {
unsigned long in_progress;
unsigned long backtrace_mask;
} // namespace

void nmi_backtrace_trigger(const cpumask *mask, int exclude_cpu, void (*raise)(const cpumask *mask))
{
	unsigned int this_cpu = smp_processor_id();
	if (__atomic_fetch_or(&in_progress, 1UL, __ATOMIC_ACQUIRE) & 1)
		return; // another dump is running
	unsigned long m = mask->bits[0];
	if (exclude_cpu >= 0)
		m &= ~(1UL << exclude_cpu);
	__atomic_store_n(&backtrace_mask, m, __ATOMIC_SEQ_CST);

	if (m & (1UL << this_cpu))
		nmi_backtrace_this_cpu(nullptr);
	cpumask left = {{__atomic_load_n(&backtrace_mask, __ATOMIC_SEQ_CST)}};
	if (left.bits[0]) {
		printk(KERN_INFO "Sending NMI from CPU %d to CPUs %*pbl:\n", this_cpu, nr_cpu_ids, left.bits);
		raise(&left);
	}
	for (int k = 0; k < 10 * 1000; k++) {
		if (!__atomic_load_n(&backtrace_mask, __ATOMIC_SEQ_CST))
			break;
		if (nmi_hooks.delay_1ms)
			nmi_hooks.delay_1ms();
	}
	__atomic_fetch_and(&in_progress, ~1UL, __ATOMIC_RELEASE);
}

bool nmi_backtrace_this_cpu(pt_regs *regs)
{
	unsigned int cpu = smp_processor_id();
	if (!(__atomic_load_n(&backtrace_mask, __ATOMIC_SEQ_CST) & (1UL << cpu)))
		return false;
	if (!nmi_backtrace_idle && regs && nmi_hooks.in_idle_code && nmi_hooks.in_idle_code(regs->ip)) {
		printk(KERN_WARNING "NMI backtrace for cpu %d skipped: idling at %pS\n", cpu, (void *)regs->ip);
	} else {
		printk(KERN_WARNING "NMI backtrace for cpu %d\n", cpu);
		if (regs && bug_hooks.show_regs)
			bug_hooks.show_regs(regs, KERN_WARNING);
		else
			dump_stack();
	}
	__atomic_fetch_and(&backtrace_mask, ~(1UL << cpu), __ATOMIC_SEQ_CST);
	return true;
}
} // namespace vorix
