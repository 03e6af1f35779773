// Interrupt context accounting: the hard-interrupt unit of the preemption
// count around every interrupt handler.
//
// There are no soft interrupts, no idle task and no tick yet: leaving the
// last hard-interrupt level has nothing to run and no idle bookkeeping to
// do, so exit only lowers the count (with interrupts off, as it returns).
#include <vorix/bug.h>
#include <vorix/hardirq.h>
#include <vorix/preempt.h>
#include <vorix/spinlock.h>

namespace vorix {
void irqctx_enter_hardirq() { preempt_count_add(HARDIRQ_OFFSET); }

void irqctx_exit_hardirq()
{
	arch_local_irq_disable();
	WARN_ON_ONCE(!in_hardirq());
	preempt_count_sub(HARDIRQ_OFFSET);
}
} // namespace vorix
