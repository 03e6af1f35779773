// The lock calls and their scoped guards: what each form does to the
// preemption count and the interrupt flag, and that an early unlock() is
// not repeated when the guard goes out of scope.
#include <gtest/gtest.h>
#include <vorix/irqflags.h>
#include <vorix/preempt.h>
#include <vorix/spinlock.h>

using namespace vorix;

namespace {
TEST(SpinLock, LockFormsMoveTheCountAndRestoreIt)
{
	DEFINE_SPINLOCK(lock);
	int base = preempt_count();
	spin_lock(&lock);
	EXPECT_EQ(preempt_count(), base + PREEMPT_OFFSET);
	EXPECT_FALSE(spin_trylock(&lock));
	EXPECT_EQ(preempt_count(), base + PREEMPT_OFFSET) << "a failed attempt gives its level back";
	spin_unlock(&lock);
	EXPECT_EQ(preempt_count(), base);
	EXPECT_TRUE(spin_trylock(&lock));
	EXPECT_EQ(preempt_count(), base + PREEMPT_OFFSET);
	spin_unlock(&lock);

	spin_lock_bh(&lock);
	EXPECT_EQ(preempt_count(), base + SOFTIRQ_LOCK_OFFSET);
	EXPECT_TRUE(in_interrupt()) << "bottom halves off count as soft-interrupt context";
	spin_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), base);

	spin_lock_irq(&lock);
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irq(&lock);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(preempt_count(), base);
}

TEST(SpinGuard, EarlyUnlockIsNotRepeated)
{
	DEFINE_SPINLOCK(lock);
	int base = preempt_count();
	{
		SpinGuard g(&lock);
		EXPECT_TRUE(spin_is_locked(&lock));
		EXPECT_EQ(preempt_count(), base + PREEMPT_OFFSET);
		g.unlock();
		EXPECT_FALSE(spin_is_locked(&lock));
		EXPECT_EQ(preempt_count(), base);
		// Someone else takes it before the guard's scope ends.
		spin_lock(&lock);
	}
	EXPECT_TRUE(spin_is_locked(&lock)) << "the guard released a lock it no longer held";
	spin_unlock(&lock);
	{
		SpinGuardBh g(&lock);
		EXPECT_EQ(preempt_count(), base + SOFTIRQ_LOCK_OFFSET);
	}
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(preempt_count(), base);
}

TEST(SpinGuard, IrqSaveRestoresTheCallersFlag)
{
	DEFINE_SPINLOCK(lock);
	for (bool disabled_before : { false, true }) {
		if (disabled_before)
			local_irq_disable();
		{
			SpinGuardIrqSave g(&lock);
			EXPECT_TRUE(irqs_disabled());
			EXPECT_TRUE(spin_is_locked(&lock));
			if (!disabled_before) {
				g.unlock();
				EXPECT_FALSE(irqs_disabled()) << "early unlock restores at once";
			}
		}
		EXPECT_EQ(irqs_disabled(), disabled_before);
		EXPECT_FALSE(spin_is_locked(&lock));
		local_irq_enable();
	}
}
} // namespace
