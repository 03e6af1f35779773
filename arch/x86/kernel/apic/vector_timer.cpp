// The per-CPU clean-up timer of moved vectors: armed one tick ahead on the
// CPU whose old vectors wait, it runs the clean-up there (interrupts off)
// and re-arms itself while entries stay pending.
#include <asm/irq_vectors.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/timer.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(wheel_timer, cleanup_timer);

void cleanup_expired(wheel_timer *)
{
	unsigned long flags;
	local_irq_save(flags);
	vector_cleanup_run();
	local_irq_restore(flags);
}
} // namespace

void vector_cleanup_arm(unsigned int cpu)
{
	wheel_timer *t = per_cpu_ptr(&cleanup_timer, cpu);
	if (!t->function)
		timer_setup(t, cleanup_expired, WHEEL_TIMER_PINNED | WHEEL_TIMER_IRQSAFE);
	if (timer_pending(t))
		return;
	t->expires = (u32)jiffies + 1;
	add_timer_on(t, cpu);
}
} // namespace vorix
