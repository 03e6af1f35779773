// irq_work claims and run order; asynchronous calls without workers.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vorix/async.h>
#include <vorix/irq_work.h>
#include <vorix/irqflags.h>

namespace vorix {
namespace {
std::string ran;
int requeue_left;

void note_a(irq_work *) { ran += 'a'; }
void note_b(irq_work *) { ran += 'b'; }
void requeue_self(irq_work *w)
{
	ran += 'r';
	if (requeue_left-- > 0) {
		EXPECT_TRUE(irq_work_queue(w));
	}
}

int raised;
void count_raise() { raised++; }

// The lists run from the interrupt, with interrupts off.
void run_from_interrupt(void (*run)())
{
	local_irq_disable();
	run();
	local_irq_enable();
}

TEST(IrqWork, QueueTwiceRunsOnce)
{
	ran.clear();
	irq_work a = IRQ_WORK_INIT(note_a);
	EXPECT_TRUE(irq_work_queue(&a));
	EXPECT_FALSE(irq_work_queue(&a));
	EXPECT_TRUE(irq_work_cpu_busy());
	run_from_interrupt(irq_work_run);
	EXPECT_EQ(ran, "a");
	EXPECT_EQ(a.flags & IRQ_WORK_CLAIMED, 0u);
	EXPECT_FALSE(irq_work_cpu_busy());
	irq_work_sync(&a);
}

TEST(IrqWork, RunsInReverseQueueOrderAndRaisesOncePerEmptyList)
{
	ran.clear();
	raised = 0;
	irq_work_raise_hook = count_raise;
	irq_work a = IRQ_WORK_INIT(note_a), b = IRQ_WORK_INIT(note_b);
	irq_work_queue(&a);
	irq_work_queue(&b);
	EXPECT_EQ(raised, 1);
	run_from_interrupt(irq_work_run);
	EXPECT_EQ(ran, "ba");
	irq_work_raise_hook = nullptr;
}

TEST(IrqWork, RequeueFromOwnFunctionRunsAgain)
{
	ran.clear();
	requeue_left = 1;
	irq_work w = IRQ_WORK_INIT(requeue_self);
	irq_work_queue(&w);
	run_from_interrupt(irq_work_run);
	EXPECT_EQ(ran, "r");
	EXPECT_TRUE(w.flags & IRQ_WORK_PENDING);
	run_from_interrupt(irq_work_run);
	EXPECT_EQ(ran, "rr");
	EXPECT_EQ(w.flags & IRQ_WORK_CLAIMED, 0u);
}

TEST(IrqWork, LazyItemWaitsForTheTick)
{
	ran.clear();
	raised = 0;
	irq_work_raise_hook = count_raise;
	irq_work l = IRQ_WORK_INIT_LAZY(note_a);
	irq_work_queue(&l);
	EXPECT_EQ(raised, 0);		// the tick runs it
	run_from_interrupt(irq_work_tick_run);
	EXPECT_EQ(ran, "a");
	irq_work_raise_hook = nullptr;
}

std::vector<async_cookie_t> cookies;
void async_note(void *data, async_cookie_t c)
{
	*static_cast<int *>(data) += 1;
	cookies.push_back(c);
}

TEST(Async, CallsRunAtOnceWithIncreasingCookies)
{
	int count = 0;
	ASYNC_DOMAIN_EXCLUSIVE(dom);
	async_cookie_t c1 = async_schedule_node(async_note, &count, -1);
	async_cookie_t c2 = async_schedule_node_domain(async_note, &count, -1, &dom);
	EXPECT_EQ(count, 2);
	EXPECT_GT(c2, c1);
	ASSERT_EQ(cookies.size(), 2u);
	EXPECT_EQ(cookies[0], c1);
	EXPECT_EQ(cookies[1], c2);
	async_synchronize_full();
	async_synchronize_full_domain(&dom);
	async_synchronize_cookie(c2);
	EXPECT_FALSE(async_schedule_device_try(async_note, nullptr));
}
} // namespace
} // namespace vorix
