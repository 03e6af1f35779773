// Wait queues: tasks sleep on a head until woken. An entry's function runs
// at wake-up and returns non-zero when it woke its task; exclusive entries
// count against the number to wake. Provided by the scheduler (host
// builds: tests/shim).
#pragma once
#include <vorix/list.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

#define WQ_FLAG_EXCLUSIVE 0x01u
// The wake mode that reaches both kinds of sleeper.
#define TASK_NORMAL TASK_ANY_SLEEP

namespace vorix {
struct task_struct;
struct wait_queue_entry;
using wait_queue_func_t = int (*)(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *private_data;
	wait_queue_func_t func;
	list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	list_head head;
};

// Makes the entry's task running again; non-zero when it was asleep.
int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

inline void init_waitqueue_entry(wait_queue_entry *entry, task_struct *task)
{
	entry->flags = 0;
	entry->private_data = task;
	entry->func = default_wake_function;
	INIT_LIST_HEAD(&entry->entry);
}

inline void init_waitqueue_head(wait_queue_head *wq)
{
	spin_lock_init(&wq->lock);
	INIT_LIST_HEAD(&wq->head);
}
inline bool waitqueue_active(wait_queue_head *wq) { return !list_empty(&wq->head); }

void add_wait_queue(wait_queue_head *wq, wait_queue_entry *entry);
void add_wait_queue_exclusive(wait_queue_head *wq, wait_queue_entry *entry);
void remove_wait_queue(wait_queue_head *wq, wait_queue_entry *entry);
void prepare_to_wait_exclusive(wait_queue_head *wq, wait_queue_entry *entry, int state);
void finish_wait(wait_queue_head *wq, wait_queue_entry *entry);
// Wakes every non-exclusive entry and up to nr exclusive ones; returns the
// number of exclusive entries woken.
int __wake_up(wait_queue_head *wq, unsigned int mode, int nr, void *key);
inline int wake_up_nr(wait_queue_head *wq, int nr) { return __wake_up(wq, TASK_NORMAL, nr, nullptr); }
inline int wake_up(wait_queue_head *wq) { return __wake_up(wq, TASK_NORMAL, 1, nullptr); }
} // namespace vorix
