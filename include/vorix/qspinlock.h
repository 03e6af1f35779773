// The bare acquisition and release of the queued spin lock word, without
// any change of the preemption count or interrupt flag. The lock entry
// points (spinlock.h) wrap these; the inner lock of rwlock_t and a few
// paths that must not touch the preemption count use them directly.
//
// A contended waiter first spins on the pending bit; later ones queue on
// per-CPU nodes (four per CPU, one per context that can nest: task, soft
// interrupt, hard interrupt, NMI) and each spins on its own node, so only
// the head of the queue watches the lock word.
#pragma once
#include <vorix/compiler.h>
#include <vorix/spinlock_types.h>

// Lock entry points and slow paths: kept together in the lock text.
#define __lockfunc __attribute__((section("lock_text"), noinline))

namespace vorix {
struct spin_queue_node {
	spin_queue_node *next;
	int locked;
	int count; // node 0 only: how many of this CPU's nodes are in use
};
#define SPIN_QUEUE_NODES 4

// Set once at start-up when running under a hypervisor: contended
// acquisitions then use a plain test-and-set loop.
extern bool spin_lock_hypervisor_mode;

void queued_spin_lock_slowpath(spinlock_t *lock, u32 val);
// The four queue nodes of a CPU.
spin_queue_node *spin_queue_cpu_nodes(unsigned int cpu);

inline bool queued_spin_trylock(spinlock_t *lock)
{
	u32 val = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	if (val)
		return false;
	return __atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

inline void queued_spin_lock(spinlock_t *lock)
{
	u32 val = 0;
	if (likely(__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

inline void queued_spin_unlock(spinlock_t *lock) { __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE); }

inline bool queued_spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->val, __ATOMIC_RELAXED); }

void queued_read_lock_slowpath(rwlock_t *lock);
void queued_write_lock_slowpath(rwlock_t *lock);
} // namespace vorix
