// In-kernel checks of the lock entry points on the real preemption count
// and interrupt flag; mutex, reader-writer semaphore and counting semaphore
// torture among eight kernel threads that give up the CPU inside their
// critical sections; and
// the cost of uncontended lock+unlock pairs in TSC cycles (the
// "locking_bench" suite, run by hand).
#include <asm/cpufeature.h>
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/rwsem.h>
#include <vorix/semaphore.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/task.h>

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
	KTEST_EXPECT(t, spin_lock_hypervisor_mode == boot_cpu_has(X86_FEATURE_HYPERVISOR));
}

constexpr int TORTURE_THREADS = 8, TORTURE_LOOPS = 300;

struct torture {
	mutex m;
	rwsem sem;
	semaphore units;
	completion done;
	int inside, readers, writers, overlaps;
	long value;
};
torture tort;

int mutex_torturer(void *arg)
{
	long id = (long)arg;
	for (int i = 0; i < TORTURE_LOOPS; i++) {
		if ((i + id) % 4 == 0) {
			while (!mutex_trylock(&tort.m))
				yield();
		} else {
			mutex_lock(&tort.m);
		}
		if (tort.inside++ || mutex_owner(&tort.m) != get_current())
			tort.overlaps++;
		tort.value++;
		// Give the CPU away while holding it, so the others queue.
		if (i % 3 == 0)
			yield();
		tort.inside--;
		mutex_unlock(&tort.m);
		yield();
	}
	complete(&tort.done);
	exit_current_task(0);
}

// Readers take the semaphore only by trylock and never hold it while giving
// the CPU away: a writer spinning on reader owners (also on readers just
// granted and not yet running) stops only at its scheduler-clock deadline,
// and that clock stands still until the tick runs, while on one CPU the
// readers could not run meanwhile. Writers queue, sleep, spin on writer
// owners and downgrade.
int rwsem_torturer(void *arg)
{
	long id = (long)arg;
	for (int i = 0; i < TORTURE_LOOPS; i++) {
		if ((i + id) % 4 == 0) {
			down_write(&tort.sem);
			if (tort.writers++ || tort.readers)
				tort.overlaps++;
			tort.value++;
			yield();
			tort.writers--;
			if (i % 8 == 0) {
				downgrade_write(&tort.sem);
				tort.readers++;
				tort.readers--;
				up_read(&tort.sem);
			} else {
				up_write(&tort.sem);
			}
		} else {
			while (!down_read_trylock(&tort.sem))
				yield();
			tort.readers++;
			if (tort.writers)
				tort.overlaps++;
			tort.readers--;
			up_read(&tort.sem);
		}
		yield();
	}
	complete(&tort.done);
	exit_current_task(0);
}

// Two units among eight threads: holders give the CPU away, so the others
// sleep, time out and retry, or fail to try.
constexpr unsigned int TORTURE_UNITS = 2;

int semaphore_torturer(void *arg)
{
	long id = (long)arg;
	for (int i = 0; i < TORTURE_LOOPS; i++) {
		switch ((i + id) % 3) {
		case 0:
			down(&tort.units);
			break;
		case 1:
			while (down_timeout(&tort.units, 1))
				;
			break;
		default:
			while (down_trylock(&tort.units))
				yield();
			break;
		}
		if (++tort.inside > (int)TORTURE_UNITS)
			tort.overlaps++;
		tort.value++;
		yield();
		tort.inside--;
		up(&tort.units);
		yield();
	}
	complete(&tort.done);
	exit_current_task(0);
}

void run_torture(ktest *t, int (*fn)(void *), long expected)
{
	tort.inside = tort.readers = tort.writers = tort.overlaps = 0;
	tort.value = 0;
	init_completion(&tort.done);
	int pids[TORTURE_THREADS];
	for (long i = 0; i < TORTURE_THREADS; i++) {
		pids[i] = spawn_kernel_thread(fn, (void *)i, "torture", 0);
		KTEST_EXPECT(t, pids[i] > 0);
	}
	for (int i = 0; i < TORTURE_THREADS; i++)
		wait_for_completion(&tort.done);
	KTEST_EXPECT(t, tort.overlaps == 0);
	KTEST_EXPECT(t, tort.value == expected);
	// Leave no exiting threads behind for the suites that count tasks.
	for (int i = 0; i < TORTURE_THREADS; i++)
		for (int n = 0; n < 1000 && pids[i] > 0 && find_task_by_pid(pids[i]); n++)
			yield();
}

void mutex_torture(ktest *t)
{
	mutex_init(&tort.m);
	run_torture(t, mutex_torturer, (long)TORTURE_THREADS * TORTURE_LOOPS);
	KTEST_EXPECT(t, tort.m.owner == 0 && list_empty(&tort.m.wait_list));
}

void semaphore_torture(ktest *t)
{
	sema_init(&tort.units, TORTURE_UNITS);
	run_torture(t, semaphore_torturer, (long)TORTURE_THREADS * TORTURE_LOOPS);
	KTEST_EXPECT(t, tort.units.count == TORTURE_UNITS && list_empty(&tort.units.wait_list));
}

void rwsem_torture(ktest *t)
{
	init_rwsem(&tort.sem);
	run_torture(t, rwsem_torturer, (long)TORTURE_THREADS * TORTURE_LOOPS / 4);
	KTEST_EXPECT(t, tort.sem.count == 0 && list_empty(&tort.sem.wait_list));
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
	DEFINE_MUTEX(m);
	unsigned long mx = cycles_per(n, [&m] {
		mutex_lock(&m);
		mutex_unlock(&m);
	});
	printk(KERN_INFO "locking bench: write_lock+write_unlock %lu cycles\n", wr);
	printk(KERN_INFO "locking bench: mutex_lock+mutex_unlock %lu cycles\n", mx);
	KTEST_EXPECT(t, spin && !spin_is_locked(&test_lock));
}
} // namespace

KTEST_SUITE(locking, { "entry_points_account", entry_points_account }, { "lock_text_is_found", lock_text_is_found },
	    { "mutex_torture", mutex_torture }, { "rwsem_torture", rwsem_torture },
	    { "semaphore_torture", semaphore_torture });
KTEST_SUITE(locking_bench, { "uncontended_pairs", uncontended_pairs });
} // namespace vorix
