// The queued spin lock's contended path.
//
// The first contender sets the pending bit and spins on the lock word
// alone; a contender that finds pending or a queue takes one of its CPU's
// four nodes, publishes it as the new tail with a 16-bit exchange, links
// itself behind the previous tail and spins on its own node until the
// predecessor makes it the head. Only the head watches the lock word. When
// the head takes the lock it either empties the queue (it was last) or
// passes the head role to its successor.
//
// Under a hypervisor a preempted vCPU at the head would stall everyone
// behind it, so there the lock is a plain test-and-set lock.
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <vorix/init.h>
#include <vorix/lock_events.h>
#include <vorix/qspinlock.h>
#include <vorix/spinlock.h>
#include "lock_cpu.h"

namespace vorix {
bool spin_lock_hypervisor_mode;

namespace {
struct alignas(64) spin_queue_block {
	spin_queue_node node[SPIN_QUEUE_NODES];
};

#ifdef __VORIX_HOST__
spin_queue_block host_queue_nodes[LOCK_CPUS];
#else
DEFINE_PER_CPU(spin_queue_block, spin_queue_nodes);
#endif

// How long a waiter that sees only the pending bit waits for the pending
// owner to turn it into the lock before it queues.
constexpr int PENDING_LOOPS = 512;


inline u32 encode_tail(unsigned int cpu, unsigned int idx)
{
	return ((cpu + 1) << _Q_TAIL_CPU_OFFSET) | (idx << _Q_TAIL_IDX_OFFSET);
}

inline spin_queue_node *decode_tail(u32 tail)
{
	unsigned int cpu = (tail >> _Q_TAIL_CPU_OFFSET) - 1;
	unsigned int idx = (tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET;
	return &spin_queue_cpu_nodes(cpu)[idx];
}

inline u32 load(spinlock_t *lock) { return __atomic_load_n(&lock->val, __ATOMIC_RELAXED); }
inline u32 load_acquire(spinlock_t *lock) { return __atomic_load_n(&lock->val, __ATOMIC_ACQUIRE); }

inline u32 xchg_tail(spinlock_t *lock, u32 tail)
{
	return (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> 16), __ATOMIC_ACQ_REL)
	       << 16;
}

void hypervisor_lock(spinlock_t *lock)
{
	for (;;) {
		while (load(lock))
			cpu_relax();
		u32 zero = 0;
		if (__atomic_compare_exchange_n(&lock->val, &zero, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
	}
}
} // namespace

spin_queue_node *spin_queue_cpu_nodes(unsigned int cpu)
{
#ifdef __VORIX_HOST__
	return host_queue_nodes[cpu].node;
#else
	return per_cpu_ptr(&spin_queue_nodes, cpu)->node;
#endif
}

__lockfunc void queued_spin_lock_slowpath(spinlock_t *lock, u32 val)
{
	if (READ_ONCE(spin_lock_hypervisor_mode)) {
		hypervisor_lock(lock);
		return;
	}

	// Pending set, lock free, no queue: someone is turning pending into
	// the lock right now; give it a moment rather than queueing.
	if (val == _Q_PENDING_VAL) {
		val = load(lock);
		for (int n = PENDING_LOOPS; val == _Q_PENDING_VAL && n; n--) {
			cpu_relax();
			val = load(lock);
		}
	}

	if (!(val & ~_Q_LOCKED_MASK)) {
		val = __atomic_fetch_or(&lock->val, _Q_PENDING_VAL, __ATOMIC_ACQUIRE);
		if (!(val & ~_Q_LOCKED_MASK)) {
			// This CPU owns pending: wait for the holder, then take the
			// lock and drop pending in one half-word store.
			if (val & _Q_LOCKED_MASK) {
				while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
					cpu_relax();
			}
			__atomic_store_n(&lock->locked_pending, (u16)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
			return;
		}
		// A queue appeared meanwhile: undo a pending bit set by us alone.
		if (!(val & _Q_PENDING_MASK))
			__atomic_store_n(&lock->pending, 0, __ATOMIC_RELAXED);
	}

	unsigned int cpu = lock_this_cpu();
	spin_queue_node *nodes = spin_queue_cpu_nodes(cpu);
	unsigned int idx = nodes[0].count++;
	u32 tail = encode_tail(cpu, idx);
	trace_contention_begin(lock, LCB_F_SPIN);

	spin_queue_node *node = nullptr, *next = nullptr;
	u32 old;
	// Every node of this CPU is in use (contexts nested four deep): no
	// fairness for this rare case, just spin on trylock.
	if (unlikely(idx >= SPIN_QUEUE_NODES)) {
		while (!queued_spin_trylock(lock))
			cpu_relax();
		goto release;
	}

	node = &nodes[idx];
	barrier();
	node->locked = 0;
	node->next = nullptr;
	if (queued_spin_trylock(lock))
		goto release;

	old = xchg_tail(lock, tail);
	if (old & _Q_TAIL_MASK) {
		spin_queue_node *prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			cpu_relax();
		next = READ_ONCE(node->next);
		if (next)
			__builtin_prefetch(next, 1);
	}

	// Head of the queue: wait for the holder and any pending waiter.
	while ((val = load_acquire(lock)) & _Q_LOCKED_PENDING_MASK)
		cpu_relax();

	if (val == tail) {
		if (__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_RELAXED,
						__ATOMIC_RELAXED))
			goto release;
	}
	// Someone queued behind us: take the lock, keep the tail, and make
	// the successor the head once it has linked itself in.
	__atomic_store_n(&lock->locked, (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	if (!next) {
		while (!(next = READ_ONCE(node->next)))
			cpu_relax();
	}
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	trace_contention_end(lock, 0);
	nodes[0].count--;
}

#ifndef __VORIX_HOST__
namespace {
int __init spin_lock_detect_hypervisor()
{
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		spin_lock_hypervisor_mode = true;
	return 0;
}
early_initcall(spin_lock_detect_hypervisor);
} // namespace
#endif
} // namespace vorix
