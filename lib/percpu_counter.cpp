// Per-CPU counters. Locking order: the global list lock, then a counter's
// lock. A CPU changes its own delta with interrupts disabled; other CPUs'
// deltas are read or zeroed only under the counter's lock (set, sum, the
// dead-CPU fold).
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/percpu_counter.h>
#include <vorix/slab.h>
#include <vorix/smp_lite.h>

namespace vorix {
int percpu_counter_batch = 32;

namespace {
list_head counters = LIST_HEAD_INIT(counters);
spinlock_t counters_lock = __SPIN_LOCK_UNLOCKED(counters_lock);

inline s64 abs64(s64 v) { return v < 0 ? -v : v; }

void compute_batch()
{
	int nr = (int)num_online_cpus();
	percpu_counter_batch = 32 > nr * 2 ? 32 : nr * 2;
}

void list_unlink(list_head *e)
{
	e->next->prev = e->prev;
	e->prev->next = e->next;
	e->next = reinterpret_cast<list_head *>(0x100);
	e->prev = reinterpret_cast<list_head *>(0x122);
}
} // namespace

int __percpu_counter_init_many(percpu_counter *fbc, s64 amount, gfp_t gfp, u32 nr_counters)
{
	s32 *deltas = static_cast<s32 *>(kcalloc((size_t)nr_counters * NR_CPUS, sizeof(s32), gfp));
	if (!deltas) {
		fbc[0].deltas = nullptr;
		return -ENOMEM;
	}
	for (u32 i = 0; i < nr_counters; i++) {
		spin_lock_init(&fbc[i].lock);
		fbc[i].count = amount;
		fbc[i].deltas = deltas + (size_t)i * NR_CPUS;
	}
	unsigned long flags;
	spin_lock_irqsave(&counters_lock, flags);
	for (u32 i = 0; i < nr_counters; i++)
		list_add(&fbc[i].hotplug_link, &counters);
	spin_unlock_irqrestore(&counters_lock, flags);
	return 0;
}

void percpu_counter_destroy_many(percpu_counter *fbc, u32 nr_counters)
{
	if (WARN_ON_ONCE(!fbc))
		return;
	if (!fbc[0].deltas)
		return;
	unsigned long flags;
	spin_lock_irqsave(&counters_lock, flags);
	for (u32 i = 0; i < nr_counters; i++)
		list_unlink(&fbc[i].hotplug_link);
	spin_unlock_irqrestore(&counters_lock, flags);
	kfree(fbc[0].deltas);
	for (u32 i = 0; i < nr_counters; i++)
		fbc[i].deltas = nullptr;
}

void percpu_counter_set(percpu_counter *fbc, s64 amount)
{
	unsigned long flags;
	spin_lock_irqsave(&fbc->lock, flags);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpumask_test_cpu(cpu, cpu_possible_mask))
			fbc->deltas[cpu] = 0;
	fbc->count = amount;
	spin_unlock_irqrestore(&fbc->lock, flags);
}

void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch)
{
	unsigned long flags;
	local_irq_save(flags);
	s32 *delta = &fbc->deltas[smp_processor_id()];
	s64 count = *delta + amount;
	if (abs64(count) >= batch) {
		spin_lock(&fbc->lock);
		fbc->count += count;
		*delta -= (s32)(count - amount);
		spin_unlock(&fbc->lock);
	} else {
		*delta = (s32)count;
	}
	local_irq_restore(flags);
}

void percpu_counter_sync(percpu_counter *fbc)
{
	unsigned long flags;
	spin_lock_irqsave(&fbc->lock, flags);
	s32 *delta = &fbc->deltas[smp_processor_id()];
	fbc->count += *delta;
	*delta = 0;
	spin_unlock_irqrestore(&fbc->lock, flags);
}

s64 __percpu_counter_sum(percpu_counter *fbc)
{
	unsigned long flags;
	spin_lock_irqsave(&fbc->lock, flags);
	s64 ret = fbc->count;
	cpumask mask;
	cpumask_or(&mask, cpu_online_mask, &__cpu_dying_mask);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpumask_test_cpu(cpu, &mask))
			ret += fbc->deltas[cpu];
	spin_unlock_irqrestore(&fbc->lock, flags);
	return ret;
}

int __percpu_counter_compare(percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);
	if (abs64(count - rhs) > (s64)batch * num_online_cpus())
		return count > rhs ? 1 : -1;
	count = __percpu_counter_sum(fbc);
	return count > rhs ? 1 : count < rhs ? -1 : 0;
}

int percpu_counter_cpu_online(unsigned int cpu)
{
	compute_batch();
	return 0;
}

int percpu_counter_cpu_dead(unsigned int cpu)
{
	compute_batch();
	unsigned long flags;
	spin_lock_irqsave(&counters_lock, flags);
	for (list_head *l = counters.next; l != &counters; l = l->next) {
		percpu_counter *fbc = container_of(l, percpu_counter, hotplug_link);
		spin_lock(&fbc->lock);
		fbc->count += fbc->deltas[cpu];
		fbc->deltas[cpu] = 0;
		spin_unlock(&fbc->lock);
	}
	spin_unlock_irqrestore(&counters_lock, flags);
	return 0;
}

void percpu_counter_startup() { compute_batch(); }
} // namespace vorix
