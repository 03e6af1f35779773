// The spinner queue: an MCS-style queue of per-CPU nodes in which each
// spinner waits on its own node. Each CPU has one node: only task context
// spins, and a task spins on one lock at a time.
//
// Leaving early is the subtle part. A node that gives up first unlinks
// itself from its predecessor (A), then waits either for the tail to move
// back to the predecessor (it was last) or for its successor to show up
// (B), and finally links the successor to the predecessor (C). Neighbours
// may rewrite a waiting node's prev while it unqueues, so prev is reloaded.
#include <asm/processor.h>
#include <vorix/osq_lock.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include "lock_cpu.h"

namespace vorix {
namespace {
struct alignas(64) spinner_slot {
	spinner_node node;
};

#ifdef __VORIX_HOST__
spinner_slot host_spinner_nodes[LOCK_CPUS];
#else
DEFINE_PER_CPU(spinner_slot, spinner_nodes);
#endif


// Step B, shared with the unlock: wait until either the tail still names
// this node (then put `old_tail` back) or a successor has linked in (then
// detach and return it).
spinner_node *wait_next(spinner_queue *q, spinner_node *node, int old_tail)
{
	u32 self = node->cpu;
	for (;;) {
		u32 cur = self;
		if (__atomic_load_n(&q->tail, __ATOMIC_RELAXED) == self &&
		    __atomic_compare_exchange_n(&q->tail, &cur, (u32)old_tail, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED))
			return nullptr;
		if (__atomic_load_n(&node->next, __ATOMIC_RELAXED)) {
			spinner_node *next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_ACQ_REL);
			if (next)
				return next;
		}
		cpu_relax();
	}
}
} // namespace

spinner_node *spinner_queue_cpu_node(unsigned int cpu)
{
#ifdef __VORIX_HOST__
	return &host_spinner_nodes[cpu].node;
#else
	return &per_cpu_ptr(&spinner_nodes, cpu)->node;
#endif
}

bool spinner_queue_lock(spinner_queue *q)
{
	unsigned int cpu = lock_this_cpu();
	spinner_node *node = spinner_queue_cpu_node(cpu);
	node->locked = 0;
	node->next = nullptr;
	node->cpu = cpu + 1;

	u32 old = __atomic_exchange_n(&q->tail, (u32)node->cpu, __ATOMIC_ACQ_REL);
	if (!old)
		return true;

	spinner_node *prev = spinner_queue_cpu_node(old - 1);
	node->prev = prev;
	// The successor link goes last: once prev sees us it may hand over.
	__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);

	while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE)) {
		if (need_resched())
			goto unqueue;
		cpu_relax();
	}
	return true;

unqueue:
	// A: take ourselves out of prev->next, unless prev hands over first.
	for (;;) {
		spinner_node *self = node;
		if (__atomic_load_n(&prev->next, __ATOMIC_RELAXED) == node &&
		    __atomic_compare_exchange_n(&prev->next, &self, nullptr, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED))
			break;
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		cpu_relax();
		prev = __atomic_load_n(&node->prev, __ATOMIC_RELAXED);
	}

	// B: last in the queue (tail goes back to prev) or find the successor.
	spinner_node *next = wait_next(q, node, prev->cpu);
	if (!next)
		return false;

	// C: the successor now waits behind our predecessor.
	__atomic_store_n(&next->prev, prev, __ATOMIC_RELAXED);
	__atomic_store_n(&prev->next, next, __ATOMIC_RELEASE);
	return false;
}

void spinner_queue_unlock(spinner_queue *q)
{
	unsigned int cpu = lock_this_cpu();
	u32 self = cpu + 1;
	if (__atomic_compare_exchange_n(&q->tail, &self, 0u, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		return;

	spinner_node *node = spinner_queue_cpu_node(cpu);
	spinner_node *next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_ACQ_REL);
	if (!next)
		next = wait_next(q, node, 0);
	if (next)
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
}
} // namespace vorix
