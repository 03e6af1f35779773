// Wait queues. Every list change happens under the head's lock with
// interrupts off; wake functions run under it and must not sleep.
//
// Long queues are walked in batches: a bookmark entry (never handed to a
// wake function) marks where the walk stopped after 64 entries, the lock
// is dropped so that interrupts can run, and the walk resumes there.
// finish_wait() tests for queuing without the lock, on both links, which
// is safe because the auto-removing functions write the forward link last.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/sched.h>
#include <vorix/wait.h>

namespace vorix {
namespace {
constexpr int WAITQUEUE_WALK_BATCH = 64;
list_head *const LIST_POISON1 = reinterpret_cast<list_head *>(0x100);
list_head *const LIST_POISON2 = reinterpret_cast<list_head *>(0x122);

void unlink_poisoned(wait_entry *e)
{
	e->entry.prev->next = e->entry.next;
	e->entry.next->prev = e->entry.prev;
	e->entry.next = LIST_POISON1;
	e->entry.prev = LIST_POISON2;
}

// Non-exclusive entries go right behind the leading run of priority ones.
void insert_after_priority(waitqueue_head *wq, wait_entry *e)
{
	list_head *pos = &wq->head;
	while (pos->next != &wq->head &&
	       (container_of(pos->next, wait_entry, entry)->flags & WQ_FLAG_PRIORITY))
		pos = pos->next;
	list_add(&e->entry, pos);
}

int waitqueue_walk_wake(waitqueue_head *wq, unsigned int mode, int nr, int wake_flags, void *key,
			wait_entry *bookmark)
{
	list_head *pos;
	if (bookmark && (bookmark->flags & WQ_FLAG_BOOKMARK)) {
		pos = bookmark->entry.next;
		unlink_poisoned(bookmark);
		bookmark->flags = 0;
	} else {
		pos = wq->head.next;
	}
	if (list_empty(&wq->head))
		return nr;
	int count = 0;
	while (pos != &wq->head) {
		list_head *next = pos->next;
		wait_entry *curr = container_of(pos, wait_entry, entry);
		if (!(curr->flags & WQ_FLAG_BOOKMARK)) {
			unsigned int flags = curr->flags;
			int ret = curr->func(curr, mode, wake_flags, key);
			if (ret < 0)
				break;
			if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr)
				break;
		}
		if (bookmark && ++count > WAITQUEUE_WALK_BATCH && next != &wq->head) {
			bookmark->flags = WQ_FLAG_BOOKMARK;
			list_add_tail(&bookmark->entry, next);
			break;
		}
		pos = next;
	}
	return nr;
}

int waitqueue_walk_wake_batched(waitqueue_head *wq, unsigned int mode, int nr, int wake_flags, void *key)
{
	wait_entry bookmark;
	bookmark.flags = 0;
	bookmark.private_data = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);
	int remaining = nr;
	do {
		unsigned long flags;
		spin_lock_irqsave(&wq->lock, flags);
		remaining = waitqueue_walk_wake(wq, mode, remaining, wake_flags, key, &bookmark);
		spin_unlock_irqrestore(&wq->lock, flags);
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);
	return nr - remaining;
}
} // namespace

void add_wait_queue(waitqueue_head *wq, wait_entry *entry)
{
	entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	insert_after_priority(wq, entry);
	spin_unlock_irqrestore(&wq->lock, flags);
}

void add_wait_queue_exclusive(waitqueue_head *wq, wait_entry *entry)
{
	entry->flags |= WQ_FLAG_EXCLUSIVE;
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	list_add_tail(&entry->entry, &wq->head);
	spin_unlock_irqrestore(&wq->lock, flags);
}

void add_wait_queue_priority(waitqueue_head *wq, wait_entry *entry)
{
	entry->flags |= WQ_FLAG_EXCLUSIVE | WQ_FLAG_PRIORITY;
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	insert_after_priority(wq, entry);
	spin_unlock_irqrestore(&wq->lock, flags);
}

void remove_wait_queue(waitqueue_head *wq, wait_entry *entry)
{
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	unlink_poisoned(entry);
	spin_unlock_irqrestore(&wq->lock, flags);
}

void prepare_to_wait(waitqueue_head *wq, wait_entry *entry, int state)
{
	entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	if (list_empty(&entry->entry))
		insert_after_priority(wq, entry);
	set_current_state(state);
	spin_unlock_irqrestore(&wq->lock, flags);
}

bool prepare_to_wait_exclusive(waitqueue_head *wq, wait_entry *entry, int state)
{
	bool was_empty = false;
	entry->flags |= WQ_FLAG_EXCLUSIVE;
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	if (list_empty(&entry->entry)) {
		was_empty = list_empty(&wq->head);
		list_add_tail(&entry->entry, &wq->head);
	}
	set_current_state(state);
	spin_unlock_irqrestore(&wq->lock, flags);
	return was_empty;
}

long prepare_to_wait_event(waitqueue_head *wq, wait_entry *entry, int state)
{
	long ret = 0;
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	if (signal_pending_state(state, current)) {
		// The entry goes, the state stays: the caller's loop breaks out
		// without another sleep.
		list_del_init(&entry->entry);
		ret = -ERESTARTSYS;
	} else {
		if (list_empty(&entry->entry)) {
			if (entry->flags & WQ_FLAG_EXCLUSIVE)
				list_add_tail(&entry->entry, &wq->head);
			else
				insert_after_priority(wq, entry);
		}
		set_current_state(state);
	}
	spin_unlock_irqrestore(&wq->lock, flags);
	return ret;
}

void finish_wait(waitqueue_head *wq, wait_entry *entry)
{
	__set_current_state(TASK_RUNNABLE);
	if (READ_ONCE(entry->entry.next) != &entry->entry || READ_ONCE(entry->entry.prev) != &entry->entry) {
		unsigned long flags;
		spin_lock_irqsave(&wq->lock, flags);
		list_del_init(&entry->entry);
		spin_unlock_irqrestore(&wq->lock, flags);
	}
}

int do_wait_intr(waitqueue_head *wq, wait_entry *entry)
{
	if (list_empty(&entry->entry))
		list_add_tail(&entry->entry, &wq->head);
	set_current_state(TASK_SLEEP_SIGNALS);
	if (signal_pending(current))
		return -ERESTARTSYS;
	spin_unlock(&wq->lock);
	schedule();
	spin_lock(&wq->lock);
	return 0;
}

int do_wait_intr_irq(waitqueue_head *wq, wait_entry *entry)
{
	if (list_empty(&entry->entry))
		list_add_tail(&entry->entry, &wq->head);
	set_current_state(TASK_SLEEP_SIGNALS);
	if (signal_pending(current))
		return -ERESTARTSYS;
	spin_unlock_irq(&wq->lock);
	schedule();
	spin_lock_irq(&wq->lock);
	return 0;
}

int autoremove_wake_function(wait_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	int ret = default_wake_function(wq_entry, mode, flags, key);
	if (ret) {
		// The forward link last: finish_wait() tests it without the lock.
		list_del(&wq_entry->entry);
		wq_entry->entry.prev = &wq_entry->entry;
		__atomic_store_n(&wq_entry->entry.next, &wq_entry->entry, __ATOMIC_RELEASE);
	}
	return ret;
}

int woken_wake_function(wait_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wq_entry->flags |= WQ_FLAG_WOKEN;
	return default_wake_function(wq_entry, mode, flags, key);
}

int __wake_up(waitqueue_head *wq, unsigned int mode, int nr, void *key)
{
	return waitqueue_walk_wake_batched(wq, mode, nr, 0, key);
}

void __wake_up_sync_key(waitqueue_head *wq, unsigned int mode, void *key)
{
	if (wq)
		waitqueue_walk_wake_batched(wq, mode, 1, 0x10, key);
}

void __wake_up_sync(waitqueue_head *wq, unsigned int mode) { __wake_up_sync_key(wq, mode, nullptr); }

void wake_up_one_on_this_cpu(waitqueue_head *wq, unsigned int mode, void *key)
{
	waitqueue_walk_wake_batched(wq, mode, 1, 0x40, key);
}

void waitqueue_wake_for_free(waitqueue_head *wq)
{
	waitqueue_walk_wake_batched(wq, TASK_NORMAL, 0, 0, reinterpret_cast<void *>(POLLHUP_POLLFREE_KEY));
	// An entry still queued would point into the head its owner is about
	// to free: unlink it now, under the lock, so that its own removal
	// later finds it alone.
	unsigned long flags;
	spin_lock_irqsave(&wq->lock, flags);
	if (WARN_ON_ONCE(!list_empty(&wq->head))) {
		while (!list_empty(&wq->head))
			list_del_init(wq->head.next);
	}
	spin_unlock_irqrestore(&wq->lock, flags);
}

void __wake_up_locked(waitqueue_head *wq, unsigned int mode, int nr)
{
	waitqueue_walk_wake(wq, mode, nr, 0, nullptr, nullptr);
}

void __wake_up_locked_key(waitqueue_head *wq, unsigned int mode, void *key)
{
	waitqueue_walk_wake(wq, mode, 1, 0, key, nullptr);
}

void __wake_up_locked_sync_key(waitqueue_head *wq, unsigned int mode, void *key)
{
	waitqueue_walk_wake(wq, mode, 1, 0x10, key, nullptr);
}

void __wake_up_locked_key_bookmark(waitqueue_head *wq, unsigned int mode, void *key, wait_entry *bookmark)
{
	waitqueue_walk_wake(wq, mode, 1, 0, key, bookmark);
}
} // namespace vorix
