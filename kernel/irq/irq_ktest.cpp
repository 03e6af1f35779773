// In-kernel checks of the generic layer on real locks, RCU and the maple
// tree: a line on the dummy chip is requested, shared, handled from hard
// interrupt context, disabled and freed.
#include <vorix/hardirq.h>
#include <vorix/interrupt.h>
#include <vorix/irqdesc.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>

namespace vorix {
namespace {
int hits[2];
irq_result_t count_hit(int, void *dev) { return ++*static_cast<int *>(dev), IRQ_CLAIMED; }

void deliver(unsigned int irq)
{
	local_irq_disable();
	irqctx_enter_hardirq();
	generic_handle_irq(irq);
	irqctx_exit_hardirq();
	local_irq_enable();
}

void request_share_disable_free(ktest *t)
{
	int irq = __irq_alloc_descs(-1, 1, 1, 0, nullptr, nullptr);
	KTEST_EXPECT(t, irq > 0);
	if (irq <= 0)
		return;
	irq_set_chip_and_handler_name((unsigned int)irq, &dummy_irq_chip, handle_edge_irq, "edge");
	hits[0] = hits[1] = 0;
	KTEST_EXPECT(t, request_irq((unsigned int)irq, count_hit, IRQ_FLAG_SHARED, "first", &hits[0]) == 0);
	KTEST_EXPECT(t, request_irq((unsigned int)irq, count_hit, IRQ_FLAG_SHARED, "second", &hits[1]) == 0);
	deliver((unsigned int)irq);
	KTEST_EXPECT(t, hits[0] == 1 && hits[1] == 1);
	disable_irq((unsigned int)irq);
	deliver((unsigned int)irq);
	KTEST_EXPECT(t, hits[0] == 1);
	// The edge that came while disabled is replayed by the resend tasklet.
	enable_irq((unsigned int)irq);
	local_irq_disable();
	irqctx_enter_hardirq();
	irqctx_exit_hardirq();
	local_irq_enable();
	KTEST_EXPECT(t, hits[0] == 2 && hits[1] == 2);
	KTEST_EXPECT(t, irq_total_count((unsigned int)irq) == 2);
	KTEST_EXPECT(t, free_irq((unsigned int)irq, &hits[0]) != nullptr);
	KTEST_EXPECT(t, free_irq((unsigned int)irq, &hits[1]) != nullptr);
	KTEST_EXPECT(t, !irq_has_action((unsigned int)irq));
	irq_free_descs((unsigned int)irq, 1);
	KTEST_EXPECT(t, irq_desc_lookup((unsigned int)irq) == nullptr);
}
} // namespace

KTEST_SUITE(irq_core, { "request_share_disable_free", request_share_disable_free });
} // namespace vorix
