// Per-CPU reference counts: while live, gets and puts touch only this
// CPU's counter; killing the reference switches it (after an RCU grace
// period) to atomic mode, where the per-CPU parts are folded into one
// shared count and the last put calls release. While in per-CPU mode the
// shared count carries a bias of 0x80000000 so it cannot reach zero early.
// count_word: the per-CPU counters' address with bit 0 (atomic) and bit 1
// (dead); after exit, the last shared count shifted left by 2, plus 3.
#pragma once
#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/rcupdate.h>
#include <vorix/smp_lite.h>
#include <vorix/spinlock.h>

#define __PERCPU_REF_ATOMIC 1UL
#define __PERCPU_REF_DEAD 2UL
#define __PERCPU_REF_ATOMIC_DEAD (__PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD)
#define __PERCPU_REF_FLAG_BITS 2
#define PERCPU_COUNT_BIAS 0x80000000UL

#define PERCPU_REF_INIT_ATOMIC (1 << 0)
#define PERCPU_REF_INIT_DEAD (1 << 1)
#define PERCPU_REF_ALLOW_REINIT (1 << 2)

namespace vorix {
struct percpu_ref;
using percpu_ref_func_t = void (*)(percpu_ref *);

struct percpu_ref_shared {
	atomic_t count;
	percpu_ref_func_t release;
	percpu_ref_func_t switch_confirm;
	u8 flags; // bit 0 atomic_forced, bit 1 revivable
	rcu_head rcu;
	percpu_ref *owner_ref;
};

struct percpu_ref {
	unsigned long count_word;
	percpu_ref_shared *shared;
};

int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t release, unsigned int flags, gfp_t gfp);
void percpu_ref_exit(percpu_ref *ref);
void percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t confirm_switch);
void percpu_ref_switch_to_atomic_sync(percpu_ref *ref);
void percpu_ref_switch_to_percpu(percpu_ref *ref);
void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t confirm_kill);
bool percpu_ref_is_zero(percpu_ref *ref);
void percpu_ref_resurrect(percpu_ref *ref);
void percpu_ref_reinit(percpu_ref *ref);

inline void percpu_ref_kill(percpu_ref *ref) { percpu_ref_kill_and_confirm(ref, nullptr); }
inline bool percpu_ref_is_dying(percpu_ref *ref) { return READ_ONCE(ref->count_word) & __PERCPU_REF_DEAD; }

// The per-CPU counters when in per-CPU mode (both flag bits clear).
inline unsigned long *__ref_percpu(percpu_ref *ref)
{
	unsigned long w = __atomic_load_n(&ref->count_word, __ATOMIC_ACQUIRE);
	return (w & __PERCPU_REF_ATOMIC_DEAD) ? nullptr : reinterpret_cast<unsigned long *>(w);
}

inline void percpu_ref_get_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long flags;
	local_irq_save(flags);
	if (unsigned long *pc = __ref_percpu(ref))
		pc[smp_processor_id()] += nr;
	else
		atomic_add((int)nr, &ref->shared->count);
	local_irq_restore(flags);
}
inline void percpu_ref_get(percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

inline void percpu_ref_put_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long flags;
	local_irq_save(flags);
	if (unsigned long *pc = __ref_percpu(ref))
		pc[smp_processor_id()] -= nr;
	else if (unlikely(atomic_sub_return((int)nr, &ref->shared->count) == 0))
		ref->shared->release(ref);
	local_irq_restore(flags);
}
inline void percpu_ref_put(percpu_ref *ref) { percpu_ref_put_many(ref, 1); }
} // namespace vorix
