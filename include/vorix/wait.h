// Wait queues: tasks (or any private object) sleep on a locked list until
// a waker walks it. Each entry's function runs at wake-up with the queue's
// lock held and interrupts off; it returns a negative value to stop the
// walk, 0 for "not woken", positive for "woken". Exclusive entries count
// against the wake-up budget; priority entries stay at the head.
//
// A sleeper queues its entry and sets its state, re-tests its condition,
// then calls schedule(); a waker changes the condition before walking, so
// a wake-up between the test and the sleep only makes the sleeper
// runnable again.
#pragma once
#include <vorix/list.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

#define WQ_FLAG_EXCLUSIVE 0x01u
#define WQ_FLAG_WOKEN 0x02u
#define WQ_FLAG_BOOKMARK 0x04u
#define WQ_FLAG_CUSTOM 0x08u
#define WQ_FLAG_PRIORITY 0x20u
// The wake mode that reaches both kinds of sleeper.
#define TASK_NORMAL TASK_ANY_SLEEP
// Poll events a queue about to be freed is woken with.
#define POLLHUP_POLLFREE_KEY 0x4010UL

namespace vorix {
struct task_struct;
struct wait_entry;
using wait_queue_func_t = int (*)(wait_entry *wq_entry, unsigned int mode, int flags, void *key);

struct wait_entry {
	unsigned int flags;
	void *private_data;
	wait_queue_func_t func;
	list_head entry; // points to itself when not queued
};

struct waitqueue_head {
	spinlock_t lock;
	list_head head;
};

#define __WAITQUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).head) }
#define DECLARE_WAITQUEUE_HEAD(name) ::vorix::waitqueue_head name = __WAITQUEUE_HEAD_INITIALIZER(name)

// Wakes the entry's task if its state matches mode; non-zero when it did.
int default_wake_function(wait_entry *wq_entry, unsigned int mode, int flags, void *key);
// The same, and unlinks the entry when it woke its task.
int autoremove_wake_function(wait_entry *wq_entry, unsigned int mode, int flags, void *key);
// Marks the entry woken (for wait_woken) and wakes its task.
int woken_wake_function(wait_entry *wq_entry, unsigned int mode, int flags, void *key);

inline void init_waitqueue_entry(wait_entry *entry, task_struct *task)
{
	entry->flags = 0;
	entry->private_data = task;
	entry->func = default_wake_function;
	INIT_LIST_HEAD(&entry->entry);
}

// For the current task, removed from the queue when woken.
inline void init_wait_entry(wait_entry *entry, unsigned int flags)
{
	entry->flags = flags;
	entry->private_data = current;
	entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&entry->entry);
}

inline void __init_waitqueue_head(waitqueue_head *wq)
{
	spin_lock_init(&wq->lock);
	INIT_LIST_HEAD(&wq->head);
}
inline void init_waitqueue_head(waitqueue_head *wq) { __init_waitqueue_head(wq); }
inline bool waitqueue_active(waitqueue_head *wq) { return !list_empty(&wq->head); }

void add_wait_queue(waitqueue_head *wq, wait_entry *entry);
void add_wait_queue_exclusive(waitqueue_head *wq, wait_entry *entry);
void add_wait_queue_priority(waitqueue_head *wq, wait_entry *entry);
void remove_wait_queue(waitqueue_head *wq, wait_entry *entry);
void prepare_to_wait(waitqueue_head *wq, wait_entry *entry, int state);
// True only when the entry was not queued yet and the queue was empty.
bool prepare_to_wait_exclusive(waitqueue_head *wq, wait_entry *entry, int state);
// 0, or -ERESTARTSYS when a signal ends a sleep in `state`.
long prepare_to_wait_event(waitqueue_head *wq, wait_entry *entry, int state);
void finish_wait(waitqueue_head *wq, wait_entry *entry);
// Lock held by the caller: queue, set interruptible, sleep; -ERESTARTSYS
// when a signal is pending (the entry stays queued).
int do_wait_intr(waitqueue_head *wq, wait_entry *entry);
int do_wait_intr_irq(waitqueue_head *wq, wait_entry *entry);

// Wakes every non-exclusive entry and up to nr exclusive ones (nr 0: all);
// returns the number of exclusive entries woken.
int __wake_up(waitqueue_head *wq, unsigned int mode, int nr, void *key);
void __wake_up_sync_key(waitqueue_head *wq, unsigned int mode, void *key);
void __wake_up_sync(waitqueue_head *wq, unsigned int mode);
void wake_up_one_on_this_cpu(waitqueue_head *wq, unsigned int mode, void *key);
// Wakes everybody before the queue's memory goes; entries left afterwards
// are unlinked (with a warning) so that none points into the freed head.
void waitqueue_wake_for_free(waitqueue_head *wq);
// The lock is held by the caller.
void __wake_up_locked(waitqueue_head *wq, unsigned int mode, int nr);
void __wake_up_locked_key(waitqueue_head *wq, unsigned int mode, void *key);
void __wake_up_locked_sync_key(waitqueue_head *wq, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(waitqueue_head *wq, unsigned int mode, void *key, wait_entry *bookmark);

inline int wake_up_nr(waitqueue_head *wq, int nr) { return __wake_up(wq, TASK_NORMAL, nr, nullptr); }
inline int wake_up(waitqueue_head *wq) { return __wake_up(wq, TASK_NORMAL, 1, nullptr); }
inline int wake_up_all(waitqueue_head *wq) { return __wake_up(wq, TASK_NORMAL, 0, nullptr); }
inline int wake_up_interruptible(waitqueue_head *wq) { return __wake_up(wq, TASK_SLEEP_SIGNALS, 1, nullptr); }
} // namespace vorix
