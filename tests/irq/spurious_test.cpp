// Spurious-interrupt detection: the 100,000-interrupt window, the 100 ms
// spacing of unclaimed interrupts, polling of a disabled line, and bogus
// handler results.
#include "irq_fixture.h"
#include <vorix/jiffies.h>
#include <vorix/timer.h>

namespace vorix {
namespace {
int unclaimed_left, calls;
irq_result_t mostly_unclaimed(int, void *)
{
	calls++;
	if (unclaimed_left > 0) {
		unclaimed_left--;
		return IRQ_UNCLAIMED;
	}
	return IRQ_CLAIMED;
}

struct Spurious : IrqLine {
	int cookie;
	void SetUp() override
	{
		IrqLine::SetUp();
		testchip::logging = false;
		use(handle_fasteoi_irq);
		calls = 0;
		static bool timers = (init_timers(), true);
		(void)timers;
		jiffies = 5000;
		ASSERT_EQ(request_irq(irq, mostly_unclaimed, IRQ_FLAG_SHARED, "noisy", &cookie), 0);
	}
	void TearDown() override
	{
		free_irq(irq, &cookie);
		IrqLine::TearDown();
	}
	void window(int unclaimed)
	{
		unclaimed_left = unclaimed;
		for (int i = 0; i < 100000; i++)
			fire();
	}
};

TEST_F(Spurious, NinetyNineThousandNineHundredUnclaimedAreTolerated)
{
	window(99900);
	EXPECT_FALSE(desc->internal_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(desc->irq_count, 0u) << "the window closed and restarted";
	EXPECT_EQ(vorix_shim::printk_log().find("Disabling IRQ"), std::string::npos);
}

TEST_F(Spurious, OneMoreDisablesThePolledLine)
{
	window(99901);
	EXPECT_TRUE(desc->internal_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(desc->depth, 1u);
	const std::string &log = vorix_shim::printk_log();
	EXPECT_NE(log.find("nobody cared (try booting with the \"irqpoll\" option)"), std::string::npos);
	EXPECT_NE(log.find("handlers:"), std::string::npos);
	EXPECT_NE(log.find("Disabling IRQ #" + std::to_string(irq)), std::string::npos);
	// The poll runs the handlers of the disabled line, never before 100
	// jiffies (the wheel may be a granule late) and again every 100.
	int before = calls;
	jiffies = jiffies + 99;
	timer_run_bases(0);
	EXPECT_EQ(calls, before);
	for (int round = 1; round <= 2; round++) {
		jiffies = jiffies + (round == 1 ? 11 : 110);
		timer_run_bases(0);
		EXPECT_EQ(calls, before + round);
	}
	// A new sharer gives the line another chance.
	int other;
	ASSERT_EQ(request_irq(irq, mostly_unclaimed, IRQ_FLAG_SHARED, "other", &other), 0);
	EXPECT_FALSE(desc->internal_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(desc->depth, 0u);
	free_irq(irq, &other);
}

TEST_F(Spurious, UnclaimedInterruptsFarApartNeverAccumulate)
{
	for (int i = 0; i < 200000; i++) {
		unclaimed_left = 1;
		jiffies = jiffies + 101;
		fire();
		ASSERT_LE(desc->unhandled_count, 1u) << "each one restarts the count";
	}
	EXPECT_FALSE(desc->internal_state & IRQS_SPURIOUS_OFF);
}

irq_result_t bogus(int, void *) { return 4; }

TEST_F(Spurious, BogusResultsAreReportedAndNotCounted)
{
	int b;
	ASSERT_EQ(request_irq(irq, bogus, IRQ_FLAG_SHARED, "bogus", &b), 0);
	fire();
	EXPECT_NE(vorix_shim::printk_log().find("irq event " + std::to_string(irq) + ": bogus return value 5"),
		  std::string::npos);
	EXPECT_EQ(desc->unhandled_count, 0u);
	free_irq(irq, &b);
}
} // namespace
} // namespace vorix

namespace vorix {
namespace {
TEST_F(Spurious, ThreadsThatHandleEveryInterruptKeepTheLineQuiet)
{
	// Only threads are woken: each verdict waits for the next interrupt,
	// which sees whether a thread handled the previous one.
	for (int i = 0; i < 200000; i++) {
		irq_note_result(desc, IRQ_WAKE_THREAD);
		__atomic_add_fetch(&desc->thread_handled_count, 1, __ATOMIC_SEQ_CST);
	}
	EXPECT_EQ(desc->unhandled_count, 0u);
	// Threads that stop handling are noticed from the next interrupt on.
	irq_note_result(desc, IRQ_WAKE_THREAD);
	irq_note_result(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->unhandled_count, 1u);
	irq_note_result(desc, IRQ_CLAIMED | IRQ_WAKE_THREAD);
	EXPECT_FALSE(desc->thread_handled_seen & 0x80000000u) << "a hard handler's claim settles it at once";
}

int other_calls;
irq_result_t other_claims(int, void *)
{
	other_calls++;
	return IRQ_CLAIMED;
}

TEST_F(Spurious, IrqpollSweepsTheOtherSharedLines)
{
	irq_descriptor *other = nullptr;
	int n = __irq_alloc_descs(-1, 1, 1, 0, nullptr, nullptr);
	ASSERT_GT(n, 0);
	irq_set_chip_and_handler((unsigned int)n, &chip, handle_fasteoi_irq);
	int oc;
	ASSERT_EQ(request_irq((unsigned int)n, other_claims, IRQ_FLAG_SHARED, "other", &oc), 0);
	other = irq_desc_lookup((unsigned int)n);
	other_calls = 0;

	// Unclaimed on this line: the other line's handler claims it, so it
	// is not counted against this line.
	irqfixup = 1;
	unclaimed_left = 1;
	fire();
	EXPECT_EQ(other_calls, 1);
	EXPECT_EQ(desc->unhandled_count, 0u);
	// Handled interrupts sweep only with "irqpoll" and a polling line.
	fire();
	EXPECT_EQ(other_calls, 1);
	irqfixup = 2;
	desc->action->flags |= IRQ_FLAG_IRQPOLL;
	fire();
	EXPECT_EQ(other_calls, 2);
	irqfixup = 0;
	fire();
	EXPECT_EQ(other_calls, 2);
	(void)other;
	free_irq((unsigned int)n, &oc);
	irq_free_descs((unsigned int)n, 1);
}
} // namespace
} // namespace vorix
