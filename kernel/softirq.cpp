// Interrupt context accounting: the hard-interrupt unit of the preemption
// count around every interrupt handler.
//
// There are no soft interrupts, no idle task and no tick yet: leaving the
// last hard-interrupt level has nothing to run and no idle bookkeeping to
// do, so exit only lowers the count (with interrupts off, as it returns).
#include <vorix/bottom_half.h>
#include <vorix/bug.h>
#include <vorix/hardirq.h>
#include <vorix/preempt.h>
#include <vorix/spinlock.h>

namespace vorix {
void irqctx_enter_hardirq() { preempt_count_add(HARDIRQ_OFFSET); }

void irqctx_exit_hardirq()
{
	local_irq_disable();
	WARN_ON_ONCE(!in_hardirq());
	preempt_count_sub(HARDIRQ_OFFSET);
}
} // namespace vorix

namespace vorix {
// Runs the soft interrupts raised on this CPU while bottom halves were
// off. There is no soft-interrupt layer yet, so nothing can have been
// raised; this is where it hooks in.
void softirq_run_now() {}

void _local_bh_enable()
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

// One preemption level stays until the pending work has run, so that the
// task cannot be preempted between re-enabling bottom halves and running
// them.
void __local_bh_enable_ip(unsigned long, unsigned int cnt)
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_sub(cnt - 1);
	if (!in_interrupt())
		softirq_run_now();
	preempt_enable();
}
} // namespace vorix
