// A line on a recording chip for the interrupt-core tests: every chip
// operation appends a letter to `log` (M mask, U unmask, A ack, K mask_ack,
// E eoi, R retrigger, T set_type, S startup, D shutdown).
#pragma once
#include "containers.h"
#include "printk.h"
#include <gtest/gtest.h>
#include <string>
#include <vorix/bottom_half.h>
#include <vorix/errno.h>
#include <vorix/interrupt.h>
#include <vorix/hardirq.h>
#include <vorix/irqdesc.h>
#include <vorix/maple_tree.h>
#include <vorix/radix-tree.h>
#include "../../kernel/irq/internals.h"

namespace vorix {
namespace testchip {
inline std::string log;
inline bool logging = true;
inline int retrigger_result = 0;
inline void note(char c)
{
	if (logging)
		log += c;
}
inline void mask(irq_data *) { note('M'); }
inline void unmask(irq_data *) { note('U'); }
inline void ack(irq_data *) { note('A'); }
inline void mask_ack(irq_data *) { note('K'); }
inline void eoi(irq_data *) { note('E'); }
inline int retrigger(irq_data *)
{
	note('R');
	return retrigger_result;
}
inline int set_type(irq_data *, unsigned int) { note('T'); return 0; }
inline int set_affinity(irq_data *d, const cpumask *m, bool)
{
	irq_data_update_effective_affinity(d, m);
	return IRQ_SET_MASK_OK;
}
} // namespace testchip

struct IrqLine : ::testing::Test {
	irq_chip chip = {};
	unsigned int irq = 0;
	irq_descriptor *desc = nullptr;

	void SetUp() override
	{
		static bool trees = (maple_tree_init(), radix_tree_init(), true);
		(void)trees;
		chip.name = "test";
		chip.mask = testchip::mask;
		chip.unmask = testchip::unmask;
		chip.ack = testchip::ack;
		chip.eoi = testchip::eoi;
		chip.retrigger = testchip::retrigger;
		chip.set_type = testchip::set_type;
		chip.set_affinity = testchip::set_affinity;
		int n = __irq_alloc_descs(-1, 1, 1, 0, nullptr, nullptr);
		ASSERT_GT(n, 0);
		irq = (unsigned int)n;
		desc = irq_desc_lookup(irq);
		testchip::log.clear();
		testchip::logging = true;
		testchip::retrigger_result = 0;
		vorix_shim::printk_log().clear();
		softirq_start_up();
		local_irq_disable();
	}
	void TearDown() override
	{
		local_irq_enable();
		irq_free_descs(irq, 1);
	}
	void use(irq_flow_handler_t flow) { irq_set_chip_and_handler_name(irq, &chip, flow, "test"); }
	// An interrupt as the architecture delivers it.
	void fire() { generic_handle_irq(irq); }
	// Runs what became pending (the tail of an interrupt exit).
	static void run_softirqs()
	{
		if (softirq_pending_mask())
			softirq_run_pending(false);
	}
};
} // namespace vorix
