// In-kernel checks of context tracking: idle stops RCU watching, an
// interrupt during idle makes it watch until its exit, and a nested NMI
// moves only the interrupt nesting.
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>

namespace vorix {
struct ct_state_record {
	int state;
	int nesting;
	int irq_nesting;
};
DECLARE_PER_CPU(ct_state_record, ct_state);
bool ct_rcu_watching();
void ct_idle_enter();
void ct_idle_exit();
void ct_interrupt_enter();
void ct_interrupt_exit();
void ct_nmi_begin();
void ct_nmi_end();

namespace {
void idle_interrupt_and_nmi_nesting(ktest *t)
{
	unsigned long flags;
	local_irq_save(flags);
	ct_state_record *c = this_cpu_ptr(&ct_state);
	int start = c->state;
	KTEST_EXPECT(t, ct_rcu_watching() && c->nesting == 1 && c->irq_nesting == 0x40000000);
	KTEST_EXPECT(t, (start & 3) == 0);

	ct_idle_enter();
	KTEST_EXPECT(t, !ct_rcu_watching() && c->nesting == 0 && c->irq_nesting == 0);
	KTEST_EXPECT(t, c->state == start + 5);

	ct_interrupt_enter();
	KTEST_EXPECT(t, ct_rcu_watching() && c->irq_nesting == 1);
	int during = c->state;
	ct_nmi_begin();
	KTEST_EXPECT(t, c->irq_nesting == 3 && c->state == during);
	ct_nmi_end();
	KTEST_EXPECT(t, c->irq_nesting == 1 && c->state == during);
	ct_interrupt_exit();
	KTEST_EXPECT(t, !ct_rcu_watching() && c->irq_nesting == 0);

	ct_idle_exit();
	KTEST_EXPECT(t, ct_rcu_watching() && c->nesting == 1 && c->irq_nesting == 0x40000000);
	// Four changes of watching, back in kernel context.
	KTEST_EXPECT(t, c->state == start + 16);
	local_irq_restore(flags);
}
} // namespace

KTEST_SUITE(context_tracking, { "idle_interrupt_and_nmi_nesting", idle_interrupt_and_nmi_nesting });
} // namespace vorix
