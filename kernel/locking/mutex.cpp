// The mutex's slow paths: optimistic spinning on a running owner, the
// first-in-first-out wait list and the hand-over to the first waiter.
//
// Lock order: the wait lock is a leaf; the owner word changes only by
// compare-and-exchange. A first waiter that keeps losing the lock to
// spinners sets handoff; the next unlock then writes that waiter into the
// owner word with pickup set, and only that task can complete the take.
// The slow path runs with preemption disabled (except while asleep), which
// keeps the owner's task record valid while spinning on its on-CPU flag.
#include <asm/processor.h>
#include <vorix/errno.h>
#include <vorix/lock_events.h>
#include <vorix/mutex.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>

namespace vorix {
namespace {
constexpr unsigned long LIST_POISON1 = 0x100, LIST_POISON2 = 0x122;

inline unsigned long owner_word(mutex *lock) { return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED); }
inline task_struct *word_task(unsigned long v) { return reinterpret_cast<task_struct *>(v & ~MUTEX_FLAGS); }

inline bool owner_on_cpu(task_struct *t) { return READ_ONCE(t->on_cpu); }

// The take rule: true when current now owns the lock. With handoff asked
// for, a lock held by someone else gets the handoff flag instead, which
// still counts as failure.
bool mutex_try_take(mutex *lock, bool handoff)
{
	task_struct *curr = get_current();
	unsigned long v = owner_word(lock);
	for (;;) {
		task_struct *t = word_task(v);
		unsigned long f = v & MUTEX_FLAGS;
		unsigned long nv;
		if (!t) {
			nv = (unsigned long)curr | f;
		} else if (f & MUTEX_FLAG_PICKUP) {
			if (t != curr)
				return false;
			nv = (unsigned long)curr | (f & (MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF));
		} else if (handoff) {
			if (f & MUTEX_FLAG_HANDOFF)
				return false;
			nv = v | MUTEX_FLAG_HANDOFF;
		} else {
			return false;
		}
		if (__atomic_compare_exchange_n(&lock->owner, &v, nv, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return word_task(nv) == curr;
	}
}

void wait_entry_unlink(mutex *lock, mutex_wait_entry *w)
{
	list_del(&w->list);
	w->list.next = reinterpret_cast<list_head *>(LIST_POISON1);
	w->list.prev = reinterpret_cast<list_head *>(LIST_POISON2);
	if (list_empty(&lock->wait_list))
		__atomic_fetch_and(&lock->owner, ~MUTEX_FLAGS, __ATOMIC_RELAXED);
}

// True while it is worth spinning on t: the word still names t, t runs on
// a CPU and we need not give ours up.
bool mutex_owner_spin(mutex *lock, task_struct *t)
{
	while (word_task(owner_word(lock)) == t) {
		if (!owner_on_cpu(t) || need_resched())
			return false;
		cpu_relax();
	}
	return true;
}

bool can_spin_on_owner(mutex *lock)
{
	if (need_resched())
		return false;
	task_struct *t = word_task(owner_word(lock));
	return !t || owner_on_cpu(t);
}

// Spins for the lock while its owner runs. Without a wait entry the caller
// joins the spinner queue first; a waiter (with one) never does.
bool mutex_optimistic_spin(mutex *lock, mutex_wait_entry *waiter)
{
	bool queued = false;
	if (!waiter) {
		if (!can_spin_on_owner(lock) || !spinner_queue_lock(&lock->osq))
			goto fail;
		queued = true;
	}
	for (;;) {
		if (mutex_try_take(lock, false)) {
			if (queued)
				spinner_queue_unlock(&lock->osq);
			return true;
		}
		task_struct *t = word_task(owner_word(lock));
		if (t && !mutex_owner_spin(lock, t))
			break;
		cpu_relax();
	}
	if (queued)
		spinner_queue_unlock(&lock->osq);
fail:
	// Going to sleep anyway: take the pending reschedule now rather than
	// right after acquiring the lock later.
	if (need_resched()) {
		__set_current_state(TASK_RUNNABLE);
		sched_schedule_with_preempt_off();
	}
	return false;
}

int mutex_contended_lock(mutex *lock, unsigned int state)
{
	might_resched();
	preempt_disable();
	trace_contention_begin(lock, LCB_F_MUTEX | LCB_F_SPIN);

	if (mutex_try_take(lock, false) || mutex_optimistic_spin(lock, nullptr)) {
		trace_contention_end(lock, 0);
		preempt_enable();
		return 0;
	}

	mutex_wait_entry w;
	int ret = 0;
	spin_lock(&lock->wait_lock);
	if (mutex_try_take(lock, false)) {
		trace_contention_end(lock, 0);
		spin_unlock(&lock->wait_lock);
		preempt_enable();
		return 0;
	}
	w.task = get_current();
	w.ww_ctx = nullptr;
	list_add_tail(&w.list, &lock->wait_list);
	if (lock->wait_list.next == &w.list)
		__atomic_fetch_or(&lock->owner, MUTEX_FLAG_WAITERS, __ATOMIC_RELAXED);

	set_current_state(state);
	trace_contention_begin(lock, LCB_F_MUTEX);
	for (;;) {
		// Before the signal test, so a hand-over racing a signal is kept.
		if (mutex_try_take(lock, false))
			break;
		if (signal_pending_state(state, get_current())) {
			ret = -EINTR;
			break;
		}
		spin_unlock(&lock->wait_lock);
		sched_schedule_with_preempt_off();

		bool first = READ_ONCE(lock->wait_list.next) == &w.list;
		set_current_state(state);
		if (mutex_try_take(lock, first)) {
			spin_lock(&lock->wait_lock);
			break;
		}
		if (first) {
			trace_contention_begin(lock, LCB_F_MUTEX | LCB_F_SPIN);
			if (mutex_optimistic_spin(lock, &w)) {
				spin_lock(&lock->wait_lock);
				break;
			}
			trace_contention_begin(lock, LCB_F_MUTEX);
		}
		spin_lock(&lock->wait_lock);
	}
	__set_current_state(TASK_RUNNABLE);
	wait_entry_unlink(lock, &w);
	trace_contention_end(lock, ret);
	spin_unlock(&lock->wait_lock);
	preempt_enable();
	return ret;
}

bool mutex_fast_take(mutex *lock)
{
	unsigned long zero = 0;
	return __atomic_compare_exchange_n(&lock->owner, &zero, (unsigned long)get_current(), false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void mutex_unlock_slow(mutex *lock)
{
	DEFINE_WAKE_QUEUE(wake);
	unsigned long v = owner_word(lock);
	for (;;) {
		if (v & MUTEX_FLAG_HANDOFF)
			break;
		if (__atomic_compare_exchange_n(&lock->owner, &v, v & MUTEX_FLAGS, false, __ATOMIC_RELEASE,
						__ATOMIC_RELAXED)) {
			if (!(v & MUTEX_FLAG_WAITERS))
				return;
			spin_lock(&lock->wait_lock);
			if (!list_empty(&lock->wait_list))
				wakeq_add_task(&wake,
					       list_first_entry(&lock->wait_list, mutex_wait_entry, list)->task);
			spin_unlock(&lock->wait_lock);
			wakeq_wake_all(&wake);
			return;
		}
	}

	// Hand the lock to the first waiter, which completes the take.
	spin_lock(&lock->wait_lock);
	task_struct *next = nullptr;
	if (!list_empty(&lock->wait_list)) {
		next = list_first_entry(&lock->wait_list, mutex_wait_entry, list)->task;
		wakeq_add_task(&wake, next);
	}
	v = owner_word(lock);
	for (;;) {
		unsigned long nv = (v & MUTEX_FLAG_WAITERS) | (unsigned long)next;
		if (next)
			nv |= MUTEX_FLAG_PICKUP;
		if (__atomic_compare_exchange_n(&lock->owner, &v, nv, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
			break;
	}
	spin_unlock(&lock->wait_lock);
	wakeq_wake_all(&wake);
}
} // namespace

void __mutex_init(mutex *lock, const char *, void *)
{
	__atomic_store_n(&lock->owner, 0, __ATOMIC_RELAXED);
	spin_lock_init(&lock->wait_lock);
	spinner_queue_init(&lock->osq);
	INIT_LIST_HEAD(&lock->wait_list);
}

void mutex_lock(mutex *lock)
{
	might_resched();
	if (!mutex_fast_take(lock))
		(void)mutex_contended_lock(lock, TASK_SLEEP_NOSIGNALS);
}

int mutex_lock_interruptible(mutex *lock)
{
	might_resched();
	if (mutex_fast_take(lock))
		return 0;
	return mutex_contended_lock(lock, TASK_SLEEP_SIGNALS);
}

int mutex_lock_killable(mutex *lock)
{
	might_resched();
	if (mutex_fast_take(lock))
		return 0;
	return mutex_contended_lock(lock, TASK_SLEEP_FATAL);
}

void mutex_lock_io(mutex *lock)
{
	int token = io_wait_begin();
	mutex_lock(lock);
	io_wait_end(token);
}

int mutex_trylock(mutex *lock) { return mutex_try_take(lock, false); }

void mutex_unlock(mutex *lock)
{
	unsigned long curr = (unsigned long)get_current();
	if (__atomic_compare_exchange_n(&lock->owner, &curr, 0ul, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		return;
	mutex_unlock_slow(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, mutex *lock)
{
	// Not the last reference: no lock needed.
	int old = atomic_read(cnt);
	while (old != 1) {
		if (atomic_try_cmpxchg(cnt, &old, old - 1))
			return 0;
	}
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
} // namespace vorix
