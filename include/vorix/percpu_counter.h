// Approximate 64-bit counters for quantities that change on every CPU:
// each CPU keeps a 32-bit delta and folds it into the shared count when it
// reaches the batch. Reading count is cheap and approximate (off by less
// than batch x online CPUs); the sum over the CPUs is exact. All counters
// are on one list so that a dead CPU's deltas are folded in.
#pragma once
#include <vorix/gfp.h>
#include <vorix/list.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
struct percpu_counter {
	spinlock_t lock;
	s64 count;
	list_head hotplug_link;
	s32 *deltas; // one per possible CPU
};

extern int percpu_counter_batch;

int __percpu_counter_init_many(percpu_counter *fbc, s64 amount, gfp_t gfp, u32 nr_counters);
void percpu_counter_destroy_many(percpu_counter *fbc, u32 nr_counters);
void percpu_counter_set(percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch);
void percpu_counter_sync(percpu_counter *fbc);
s64 __percpu_counter_sum(percpu_counter *fbc);
int __percpu_counter_compare(percpu_counter *fbc, s64 rhs, s32 batch);
// The processor hot-plug steps ("lib/percpu_cnt:online", "lib/percpu_cnt:dead").
int percpu_counter_cpu_online(unsigned int cpu);
int percpu_counter_cpu_dead(unsigned int cpu);
// Start-up: the first batch from the processors online.
void percpu_counter_startup();

inline int percpu_counter_init(percpu_counter *fbc, s64 amount, gfp_t gfp)
{
	return __percpu_counter_init_many(fbc, amount, gfp, 1);
}
inline void percpu_counter_destroy(percpu_counter *fbc) { percpu_counter_destroy_many(fbc, 1); }
inline void percpu_counter_add(percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}
inline void percpu_counter_inc(percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
inline void percpu_counter_sub(percpu_counter *fbc, s64 amount) { percpu_counter_add(fbc, -amount); }
inline s64 percpu_counter_read(percpu_counter *fbc) { return fbc->count; }
inline s64 percpu_counter_read_positive(percpu_counter *fbc)
{
	s64 ret = READ_ONCE(fbc->count);
	return ret > 0 ? ret : 0;
}
inline s64 percpu_counter_sum(percpu_counter *fbc) { return __percpu_counter_sum(fbc); }
inline s64 percpu_counter_sum_positive(percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);
	return ret < 0 ? 0 : ret;
}
inline int percpu_counter_compare(percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}
} // namespace vorix
