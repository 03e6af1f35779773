// The softirq run loop (priority order, restart budget and deadline, count
// repair), the context accounting around it, and tasklets.
#include "irq_fixture.h"
#include <atomic>
#include <chrono>
#include <thread>
#include <vorix/jiffies.h>

namespace vorix {
namespace {
std::string order;
int rearm_left;
bool advance_jiffies;

void note_and_raise(softirq_vector_entry *e)
{
	unsigned int nr = (unsigned int)(e - softirq_vector);
	order += std::to_string(nr);
	// Number 7 raises a lower and a higher one while the pass runs.
	if (nr == 7) {
		softirq_raise_irqsave(1);
		softirq_raise_irqsave(8);
	}
}

void rearm(softirq_vector_entry *)
{
	order += 'r';
	if (advance_jiffies)
		jiffies = jiffies + 1;
	if (rearm_left-- > 0)
		softirq_raise_irqsave(BLOCK_SOFTIRQ);
}

void leaks_preemption(softirq_vector_entry *) { preempt_count_add(3); }

struct Softirq : ::testing::Test {
	softirq_vector_entry saved[NR_SOFTIRQS];
	void SetUp() override
	{
		memcpy(saved, softirq_vector, sizeof(saved));
		softirq_start_up();
		order.clear();
		advance_jiffies = false;
		jiffies = 1000;
		vorix_shim::printk_log().clear();
	}
	void TearDown() override { memcpy(softirq_vector, saved, sizeof(saved)); }
	static void run()
	{
		local_irq_disable();
		softirq_run_pending(false);
		EXPECT_TRUE(irqs_disabled());
		local_irq_enable();
	}
};

TEST_F(Softirq, LowerNumberRaisedMidPassRunsFirstInTheNextPass)
{
	for (unsigned int nr : { 1u, 2u, 7u, 8u })
		softirq_register_handler(nr, note_and_raise);
	softirq_raise_irqsave(7);
	softirq_raise_irqsave(2);
	run();
	EXPECT_EQ(order, "2718");
	EXPECT_EQ(softirq_pending_mask(), 0);
}

TEST_F(Softirq, SelfRaisingHandlerGetsTenPassesThenWaits)
{
	softirq_register_handler(BLOCK_SOFTIRQ, rearm);
	unsigned int before = softirq_run_count(0, BLOCK_SOFTIRQ);
	rearm_left = 1000;
	softirq_raise_irqsave(BLOCK_SOFTIRQ);
	run();
	EXPECT_EQ(order, std::string(10, 'r'));
	EXPECT_EQ(softirq_run_count(0, BLOCK_SOFTIRQ), before + 10);
	EXPECT_EQ(softirq_pending_mask(), 1u << BLOCK_SOFTIRQ) << "left for later";
	order.clear();
	rearm_left = 0;
	run();
	EXPECT_EQ(order, "r");
}

TEST_F(Softirq, NoPassStartsTwoJiffiesAfterEntry)
{
	softirq_register_handler(BLOCK_SOFTIRQ, rearm);
	advance_jiffies = true;
	rearm_left = 1000;
	softirq_raise_irqsave(BLOCK_SOFTIRQ);
	run();
	EXPECT_EQ(order, "rr");
	EXPECT_EQ(softirq_pending_mask(), 1u << BLOCK_SOFTIRQ);
	rearm_left = 0;
	advance_jiffies = false;
	run();
}

TEST_F(Softirq, HandlerThatChangesTheCountIsReportedAndRepaired)
{
	softirq_register_handler(SCHED_SOFTIRQ, leaks_preemption);
	int before = preempt_count();
	softirq_raise_irqsave(SCHED_SOFTIRQ);
	run();
	EXPECT_EQ(preempt_count(), before);
	EXPECT_NE(vorix_shim::printk_log().find("softirq: huh, entered softirq 7 SCHED"), std::string::npos);
	EXPECT_NE(vorix_shim::printk_log().find("with preempt_count 00000100, exited with 00000103?"),
		  std::string::npos);
}

int inside_count;
void record_context(softirq_vector_entry *)
{
	inside_count = preempt_count();
	order += 'x';
}

TEST_F(Softirq, InterruptExitRunsPendingOnlyWhenLeavingTheLastLevel)
{
	softirq_register_handler(NET_RX_SOFTIRQ, record_context);
	local_irq_disable();
	irqctx_enter_hardirq();
	irqctx_enter_hardirq();
	softirq_raise_irqs_off(NET_RX_SOFTIRQ);
	irqctx_exit_hardirq();
	EXPECT_EQ(order, "") << "still inside the outer interrupt";
	irqctx_exit_hardirq();
	EXPECT_EQ(order, "x");
	EXPECT_EQ(inside_count, SOFTIRQ_OFFSET);
	EXPECT_TRUE(irqs_disabled());

	// An interrupt taken while a softirq is being served does not start
	// another pass on its exit.
	order.clear();
	preempt_count_add(SOFTIRQ_OFFSET);
	irqctx_enter_hardirq();
	softirq_raise_irqs_off(NET_RX_SOFTIRQ);
	irqctx_exit_hardirq();
	preempt_count_sub(SOFTIRQ_OFFSET);
	EXPECT_EQ(order, "");
	softirq_run_pending(false);
	local_irq_enable();
	EXPECT_EQ(order, "x");
}

TEST_F(Softirq, BottomHalfEnableRunsWhatWasRaisedInside)
{
	softirq_register_handler(NET_TX_SOFTIRQ, record_context);
	local_bh_disable();
	EXPECT_TRUE(in_softirq());
	EXPECT_FALSE(in_serving_softirq()) << "disabled, not serving";
	softirq_raise_irqsave(NET_TX_SOFTIRQ);
	EXPECT_EQ(order, "");
	local_bh_enable();
	EXPECT_EQ(order, "x");
	// Served with one unit of preemption still held from the enable.
	EXPECT_EQ(inside_count, SOFTIRQ_OFFSET + 1);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_FALSE(irqs_disabled());

	// Nested sections run nothing until the outermost enable.
	order.clear();
	local_bh_disable();
	local_bh_disable();
	softirq_raise_irqsave(NET_TX_SOFTIRQ);
	local_bh_enable();
	EXPECT_EQ(order, "");
	local_bh_enable();
	EXPECT_EQ(order, "x");

	// _local_bh_enable never runs them.
	order.clear();
	local_bh_disable();
	softirq_raise_irqsave(NET_TX_SOFTIRQ);
	_local_bh_enable();
	EXPECT_EQ(order, "");
	run();
	EXPECT_EQ(order, "x");
}

std::string ran;
void tl_note(unsigned long data) { ran += (char)data; }
void tl_callback(tasklet *t) { ran += (char)('A' + (t->state & 3)); }

TEST_F(Softirq, TaskletScheduledThreeTimesRunsOnceHighBeforeNormal)
{
	ran.clear();
	tasklet a, h;
	tasklet_init(&a, tl_note, 'a');
	tasklet_init(&h, tl_note, 'h');
	tasklet_schedule(&a);
	tasklet_schedule(&a);
	tasklet_schedule(&a);
	tasklet_hi_schedule(&h);
	run();
	EXPECT_EQ(ran, "ha");
	EXPECT_EQ(a.state, 0u);

	// The callback form gets the tasklet; running with only the run bit set.
	ran.clear();
	tasklet c;
	tasklet_setup(&c, tl_callback);
	tasklet_schedule(&c);
	run();
	EXPECT_EQ(ran, "C") << "state 2: running, no longer scheduled";
}

TEST_F(Softirq, DisabledTaskletIsRequeuedUntilEnabled)
{
	ran.clear();
	tasklet a;
	tasklet_init(&a, tl_note, 'a');
	tasklet_disable_nosync(&a);
	tasklet_schedule(&a);
	run();
	EXPECT_EQ(ran, "");
	EXPECT_EQ(softirq_pending_mask(), 1u << TASKLET_SOFTIRQ) << "raised again for the requeued tasklet";
	tasklet_enable(&a);
	run();
	EXPECT_EQ(ran, "a");
	EXPECT_EQ(softirq_pending_mask(), 0);
}

TEST_F(Softirq, TaskletRunningElsewhereIsRequeuedNotRunTwice)
{
	ran.clear();
	tasklet a;
	tasklet_init(&a, tl_note, 'a');
	a.state |= 1UL << TASKLET_STATE_RUN; // another CPU runs it
	tasklet_schedule(&a);
	run();
	EXPECT_EQ(ran, "");
	tasklet_unlock(&a);
	run();
	EXPECT_EQ(ran, "a");
}

TEST_F(Softirq, KillWaitsForAQueuedTaskletToRunOnce)
{
	ran.clear();
	tasklet a;
	tasklet_init(&a, tl_note, 'a');
	tasklet_schedule(&a);
	std::atomic<bool> ran_it{ false };
	std::thread cpu([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		run();
		ran_it = true;
	});
	tasklet_kill(&a);
	EXPECT_EQ(ran, "a") << "kill returned only after the run";
	cpu.join();
	EXPECT_TRUE(ran_it);
	EXPECT_EQ(a.state, 0u);
	tasklet_schedule(&a);
	run();
	EXPECT_EQ(ran, "aa") << "killed tasklets can be scheduled again";
}
} // namespace

void tasklet_splice(tasklet_list *to, tasklet_list *from);

namespace {
TEST_F(Softirq, DeadCpuTaskletsRunAfterOwnInQueuedOrder)
{
	tasklet own, d1, d2;
	tasklet_list mine = { nullptr, &mine.head }, dead = { nullptr, &dead.head };
	for (tasklet *t : { &own, &d1, &d2 }) {
		t->next = nullptr;
		*(t == &own ? mine.tail : dead.tail) = t;
		(t == &own ? mine.tail : dead.tail) = &t->next;
	}
	tasklet_splice(&mine, &dead);
	EXPECT_EQ(mine.head, &own);
	EXPECT_EQ(own.next, &d1);
	EXPECT_EQ(d1.next, &d2);
	EXPECT_EQ(mine.tail, &d2.next);
	EXPECT_EQ(dead.head, nullptr);
	EXPECT_EQ(dead.tail, &dead.head);
	// Appending after the splice lands behind the taken-over ones.
	tasklet last;
	last.next = nullptr;
	*mine.tail = &last;
	EXPECT_EQ(d2.next, &last);
}
} // namespace
} // namespace vorix
