// The spinner queue of a sleeping lock: admits one optimistic spinner at a
// time, so that tasks waiting for a running owner do not all hammer the
// lock word. Unlike the queued spin lock, a queued spinner can give up and
// leave the middle of the queue when its task must reschedule.
//
// The word holds the number plus one of the CPU whose node is last in the
// queue; 0 when nobody spins. Both calls run with preemption disabled.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct spinner_queue {
	u32 tail;
};
#define SPINNER_QUEUE_UNLOCKED { 0 }

struct spinner_node {
	spinner_node *next;
	spinner_node *prev;
	int locked;
	int cpu; // this node's CPU + 1
};

inline void spinner_queue_init(spinner_queue *q) { __atomic_store_n(&q->tail, 0, __ATOMIC_RELAXED); }
inline bool spinner_queue_is_locked(spinner_queue *q) { return __atomic_load_n(&q->tail, __ATOMIC_RELAXED); }

// True once the caller heads the queue; false when it gave up because its
// task must reschedule (it is then no longer queued).
bool spinner_queue_lock(spinner_queue *q);
void spinner_queue_unlock(spinner_queue *q);
// A CPU's node.
spinner_node *spinner_queue_cpu_node(unsigned int cpu);
} // namespace vorix
