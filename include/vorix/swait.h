// Simple wait queues: bare tasks on a list under a lock taken with
// interrupts off, for waiters woken from any context (completions).
#pragma once
#include <vorix/list.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

namespace vorix {
struct swait_entry {
	task_struct *task;
	list_head task_list; // points to itself when not queued
};

struct swait_queue_head {
	spinlock_t lock;
	list_head task_list;
};

#define __SWAIT_QUEUE_HEAD_INIT(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).task_list) }

inline void __init_swait_queue_head(swait_queue_head *q)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

// Lock held: wake the first waiter and unlink it.
void swake_up_locked(swait_queue_head *q, int wake_flags);
void swake_up_all_locked(swait_queue_head *q);
void swait_enqueue_locked(swait_queue_head *q, swait_entry *wait);
void swait_dequeue_locked(swait_queue_head *q, swait_entry *wait);
} // namespace vorix
