// Per-CPU reference counts: initialisation, mode switches, kill, revive
// and exit. Mode switches are serialised by switch_lock; a switch to
// atomic mode is in flight from setting switch_confirm until its RCU
// callback has folded the per-CPU counts. Waiting for an in-flight switch
// waits for the pending RCU callbacks (rcu_barrier), which may sleep.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/percpu-refcount.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
constexpr u8 ATOMIC_FORCED = 1, REVIVABLE = 2;
spinlock_t switch_lock = __SPIN_LOCK_UNLOCKED(switch_lock);
int underflow_reports;

inline unsigned long *percpu_count_ptr(percpu_ref *ref)
{
	return reinterpret_cast<unsigned long *>(ref->count_word & ~__PERCPU_REF_ATOMIC_DEAD);
}

void free_percpu_counts(percpu_ref *ref)
{
	unsigned long *pc = percpu_count_ptr(ref);
	if (!pc)
		return;
	WARN_ON_ONCE(ref->shared && ref->shared->switch_confirm);
	kfree(pc);
	ref->count_word = __PERCPU_REF_ATOMIC_DEAD;
}

void noop_confirm(percpu_ref *) {}

void switch_to_atomic_rcu(rcu_head *rcu)
{
	percpu_ref_shared *data = container_of(rcu, percpu_ref_shared, rcu);
	percpu_ref *ref = data->owner_ref;
	unsigned long *pc = percpu_count_ptr(ref);
	unsigned long count = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpumask_test_cpu(cpu, cpu_possible_mask))
			count += pc[cpu];
	// Remove the bias along with adding the per-CPU parts.
	atomic_add((int)(count - PERCPU_COUNT_BIAS), &data->count);
	if (WARN_ONCE(atomic_read(&data->count) <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic",
		      (void *)data->release, (long)atomic_read(&data->count)) &&
	    underflow_reports < 3) {
		underflow_reports++;
		pr_err("%s: %s(): percpu_ref underflow", "percpu_ref_switch_to_atomic_rcu",
		       "percpu_ref_switch_to_atomic_rcu");
	}
	data->switch_confirm(ref);
	__atomic_store_n(&data->switch_confirm, (percpu_ref_func_t) nullptr, __ATOMIC_RELEASE);
	if (!(data->flags & REVIVABLE))
		free_percpu_counts(ref);
	percpu_ref_put(ref); // the reference held across the grace period
}

void switch_to_atomic(percpu_ref *ref, percpu_ref_func_t confirm)
{
	if (ref->count_word & __PERCPU_REF_ATOMIC) {
		if (confirm)
			confirm(ref);
		return;
	}
	ref->count_word |= __PERCPU_REF_ATOMIC;
	ref->shared->switch_confirm = confirm ? confirm : noop_confirm;
	percpu_ref_get(ref);
	call_rcu(&ref->shared->rcu, switch_to_atomic_rcu);
}

void switch_to_percpu(percpu_ref *ref)
{
	unsigned long *pc = percpu_count_ptr(ref);
	BUG_ON(!pc);
	if (!(ref->count_word & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!(ref->shared->flags & REVIVABLE)))
		return;
	atomic_add((int)PERCPU_COUNT_BIAS, &ref->shared->count);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpumask_test_cpu(cpu, cpu_possible_mask))
			pc[cpu] = 0;
	__atomic_store_n(&ref->count_word, ref->count_word & ~__PERCPU_REF_ATOMIC, __ATOMIC_RELEASE);
}

// Called with switch_lock held (flags in *irqflags); may drop it to wait.
void switch_mode(percpu_ref *ref, percpu_ref_func_t confirm, unsigned long *irqflags)
{
	while (__atomic_load_n(&ref->shared->switch_confirm, __ATOMIC_ACQUIRE)) {
		spin_unlock_irqrestore(&switch_lock, *irqflags);
		rcu_barrier();
		spin_lock_irqsave(&switch_lock, *irqflags);
	}
	if ((ref->shared->flags & ATOMIC_FORCED) || (ref->count_word & __PERCPU_REF_DEAD))
		switch_to_atomic(ref, confirm);
	else
		switch_to_percpu(ref);
}
} // namespace

int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t release, unsigned int flags, gfp_t gfp)
{
	unsigned long *pc = static_cast<unsigned long *>(kcalloc(NR_CPUS, sizeof(unsigned long), gfp));
	if (!pc)
		return -ENOMEM;
	percpu_ref_shared *data = static_cast<percpu_ref_shared *>(kzalloc(sizeof(*data), gfp));
	if (!data) {
		kfree(pc);
		ref->count_word = 0;
		return -ENOMEM;
	}
	ref->count_word = (unsigned long)pc;
	data->flags = (u8)(((flags & PERCPU_REF_INIT_ATOMIC) ? ATOMIC_FORCED : 0) |
			   ((flags & PERCPU_REF_ALLOW_REINIT) ? REVIVABLE : 0));
	unsigned long start_count = 0;
	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->count_word |= __PERCPU_REF_ATOMIC;
		data->flags |= REVIVABLE;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}
	if (flags & PERCPU_REF_INIT_DEAD)
		ref->count_word |= __PERCPU_REF_DEAD;
	else
		start_count++;
	atomic_set(&data->count, (int)start_count);
	data->release = release;
	data->switch_confirm = nullptr;
	data->owner_ref = ref;
	ref->shared = data;
	return 0;
}

void percpu_ref_exit(percpu_ref *ref)
{
	free_percpu_counts(ref);
	percpu_ref_shared *data = ref->shared;
	if (!data)
		return;
	unsigned long flags;
	spin_lock_irqsave(&switch_lock, flags);
	ref->count_word |= (unsigned long)atomic_read(&data->count) << __PERCPU_REF_FLAG_BITS;
	ref->shared = nullptr;
	spin_unlock_irqrestore(&switch_lock, flags);
	kfree(data);
}

void percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t confirm_switch)
{
	unsigned long flags;
	spin_lock_irqsave(&switch_lock, flags);
	ref->shared->flags |= ATOMIC_FORCED;
	switch_mode(ref, confirm_switch, &flags);
	spin_unlock_irqrestore(&switch_lock, flags);
}

void percpu_ref_switch_to_atomic_sync(percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	while (__atomic_load_n(&ref->shared->switch_confirm, __ATOMIC_ACQUIRE))
		rcu_barrier();
}

void percpu_ref_switch_to_percpu(percpu_ref *ref)
{
	unsigned long flags;
	spin_lock_irqsave(&switch_lock, flags);
	ref->shared->flags &= (u8)~ATOMIC_FORCED;
	switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&switch_lock, flags);
}

void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t confirm_kill)
{
	unsigned long flags;
	spin_lock_irqsave(&switch_lock, flags);
	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!", "percpu_ref_kill_and_confirm",
		  (void *)ref->shared->release);
	ref->count_word |= __PERCPU_REF_DEAD;
	switch_mode(ref, confirm_kill, &flags);
	percpu_ref_put(ref);
	spin_unlock_irqrestore(&switch_lock, flags);
}

bool percpu_ref_is_zero(percpu_ref *ref)
{
	if (__ref_percpu(ref))
		return false;
	unsigned long flags;
	spin_lock_irqsave(&switch_lock, flags);
	unsigned long count = ref->shared ? (unsigned long)atomic_read(&ref->shared->count)
					  : ref->count_word >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&switch_lock, flags);
	return count == 0;
}

void percpu_ref_resurrect(percpu_ref *ref)
{
	unsigned long flags;
	spin_lock_irqsave(&switch_lock, flags);
	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_percpu(ref));
	ref->count_word &= ~__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&switch_lock, flags);
}

void percpu_ref_reinit(percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}
} // namespace vorix
