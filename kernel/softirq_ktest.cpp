// In-kernel checks of softirqs on the real interrupt stacks: a softirq
// raised with bottom halves off runs at their enable, one raised in an
// interrupt runs on its exit, tasklets ride on them; and the cost of a
// raise run at bottom-half enable.
#include <vorix/bottom_half.h>
#include <vorix/hardirq.h>
#include <vorix/interrupt.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/math64.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
constexpr int ROUNDS = 10000;
// No block layer yet: its number is free for the test's own handler.
constexpr unsigned int TEST_NR = BLOCK_SOFTIRQ;

int runs;
int seen_count;
void test_handler(softirq_vector_entry *)
{
	runs++;
	seen_count = preempt_count();
}

struct borrowed_number {
	softirq_vector_entry saved;
	borrowed_number() : saved(softirq_vector[TEST_NR]) { softirq_register_handler(TEST_NR, test_handler); }
	~borrowed_number() { softirq_vector[TEST_NR] = saved; }
};

void runs_at_bottom_half_enable(ktest *t)
{
	borrowed_number b;
	runs = 0;
	local_bh_disable();
	softirq_raise_irqsave(TEST_NR);
	KTEST_EXPECT(t, runs == 0);
	local_bh_enable();
	KTEST_EXPECT(t, runs == 1);
	KTEST_EXPECT(t, (seen_count & SOFTIRQ_MASK) == SOFTIRQ_OFFSET);
	KTEST_EXPECT(t, !softirq_pending_mask());
	KTEST_EXPECT(t, !irqs_disabled());

	u64 start = __builtin_ia32_rdtsc();
	for (int i = 0; i < ROUNDS; i++) {
		local_bh_disable();
		softirq_raise_irqsave(TEST_NR);
		local_bh_enable();
	}
	u64 cycles = __builtin_ia32_rdtsc() - start;
	KTEST_EXPECT(t, runs == ROUNDS + 1);
	printk(KERN_INFO "softirq: raise and run at bottom-half enable %llu TSC cycles\n", div_u64(cycles, ROUNDS));
}

void runs_on_interrupt_exit(ktest *t)
{
	borrowed_number b;
	runs = 0;
	local_irq_disable();
	irqctx_enter_hardirq();
	softirq_raise_irqs_off(TEST_NR);
	KTEST_EXPECT(t, runs == 0);
	irqctx_exit_hardirq();
	KTEST_EXPECT(t, irqs_disabled());
	local_irq_enable();
	KTEST_EXPECT(t, runs == 1);
	KTEST_EXPECT(t, (seen_count & (SOFTIRQ_MASK | HARDIRQ_MASK)) == SOFTIRQ_OFFSET);
}

int tasklet_runs;
void count_tasklet(tasklet *) { tasklet_runs++; }

void tasklets_run_once(ktest *t)
{
	static tasklet tl;
	tasklet_setup(&tl, count_tasklet);
	tasklet_runs = 0;
	local_bh_disable();
	tasklet_schedule(&tl);
	tasklet_schedule(&tl);
	tasklet_hi_schedule(&tl);
	local_bh_enable();
	KTEST_EXPECT(t, tasklet_runs == 1);
	tasklet_kill(&tl);
	KTEST_EXPECT(t, tl.state == 0);
}
} // namespace

KTEST_SUITE(softirq, { "runs_at_bottom_half_enable", runs_at_bottom_half_enable },
	    { "runs_on_interrupt_exit", runs_on_interrupt_exit }, { "tasklets_run_once", tasklets_run_once });
} // namespace vorix
