// In-kernel checks of the lock entry points on the real preemption count
// and interrupt flag, and the cost of uncontended lock+unlock pairs in TSC
// cycles (the "locking_bench" suite, run by hand).
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
DEFINE_SPINLOCK(test_lock);
DEFINE_RWLOCK(test_rwlock);

void entry_points_account(ktest *t)
{
	int base = preempt_count();
	unsigned long flags;
	local_irq_save(flags);
	local_irq_enable();

	spin_lock(&test_lock);
	KTEST_EXPECT(t, preempt_count() == base + 1);
	KTEST_EXPECT(t, !spin_trylock(&test_lock));
	KTEST_EXPECT(t, preempt_count() == base + 1);
	spin_unlock(&test_lock);
	KTEST_EXPECT(t, preempt_count() == base);

	spin_lock_irq(&test_lock);
	KTEST_EXPECT(t, irqs_disabled());
	spin_unlock_irq(&test_lock);
	KTEST_EXPECT(t, !irqs_disabled());

	unsigned long saved;
	spin_lock_irqsave(&test_lock, saved);
	KTEST_EXPECT(t, irqs_disabled() && !irqs_disabled_flags(saved));
	spin_unlock_irqrestore(&test_lock, saved & ~(unsigned long)X86_EFLAGS_IF);
	KTEST_EXPECT(t, irqs_disabled());
	local_irq_enable();

	spin_lock_bh(&test_lock);
	KTEST_EXPECT(t, preempt_count() == base + SOFTIRQ_LOCK_OFFSET);
	spin_unlock_bh(&test_lock);
	KTEST_EXPECT(t, preempt_count() == base);

	write_lock_irqsave(&test_rwlock, saved);
	KTEST_EXPECT(t, !read_trylock(&test_rwlock));
	write_unlock_irqrestore(&test_rwlock, saved);
	read_lock(&test_rwlock);
	KTEST_EXPECT(t, read_trylock(&test_rwlock));
	KTEST_EXPECT(t, !write_trylock(&test_rwlock));
	read_unlock(&test_rwlock);
	read_unlock(&test_rwlock);
	KTEST_EXPECT(t, test_rwlock.cnts == 0 && preempt_count() == base);

	local_irq_restore(flags);
}

void lock_text_is_found(ktest *t)
{
	KTEST_EXPECT(t, in_lock_functions((unsigned long)&_raw_spin_lock));
	KTEST_EXPECT(t, in_lock_functions((unsigned long)&queued_spin_lock_slowpath));
	KTEST_EXPECT(t, in_lock_functions((unsigned long)&queued_read_lock_slowpath));
	KTEST_EXPECT(t, !in_lock_functions((unsigned long)&in_lock_functions));
	KTEST_EXPECT(t, !in_lock_functions((unsigned long)&lock_text_is_found));
}

inline u64 rdtsc()
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

// Cycles per step of n steps of `body`, the best of several rounds.
template <typename F>
unsigned long cycles_per(unsigned int n, F body)
{
	body();
	u64 best = ~0ull;
	for (int round = 0; round < 8; round++) {
		u64 t0 = rdtsc();
		for (unsigned int i = 0; i < n; i++)
			body();
		u64 t1 = rdtsc();
		if (t1 - t0 < best)
			best = t1 - t0;
	}
	unsigned long total = best < ~0ul ? (unsigned long)best : ~0ul;
	return (total + n / 2) / n;
}

void uncontended_pairs(ktest *t)
{
	const unsigned int n = 10000;
	unsigned long spin = cycles_per(n, [] {
		spin_lock(&test_lock);
		spin_unlock(&test_lock);
	});
	unsigned long irqsave = cycles_per(n, [] {
		unsigned long f;
		spin_lock_irqsave(&test_lock, f);
		spin_unlock_irqrestore(&test_lock, f);
	});
	unsigned long rd = cycles_per(n, [] {
		read_lock(&test_rwlock);
		read_unlock(&test_rwlock);
	});
	unsigned long wr = cycles_per(n, [] {
		write_lock(&test_rwlock);
		write_unlock(&test_rwlock);
	});
	printk(KERN_INFO "locking bench: spin_lock+spin_unlock %lu cycles\n", spin);
	printk(KERN_INFO "locking bench: spin_lock_irqsave+restore %lu cycles\n", irqsave);
	printk(KERN_INFO "locking bench: read_lock+read_unlock %lu cycles\n", rd);
	printk(KERN_INFO "locking bench: write_lock+write_unlock %lu cycles\n", wr);
	KTEST_EXPECT(t, spin && !spin_is_locked(&test_lock));
}
} // namespace

KTEST_SUITE(locking, { "entry_points_account", entry_points_account }, { "lock_text_is_found", lock_text_is_found });
KTEST_SUITE(locking_bench, { "uncontended_pairs", uncontended_pairs });
} // namespace vorix
