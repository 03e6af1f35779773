// The reader-writer semaphore's slow paths.
//
// Waiters queue on one list in arrival order. Granting a reader grants
// every queued reader with it (up to 256 at a time, also those behind
// writers) with one atomic add. A waiter that has waited longer than 4
// jiffies, or a real-time writer, can set handoff: from then on no
// newcomer (reader steal or spinning writer) takes the semaphore until the
// first waiter has it. Writers spin while a writer owner runs, and on a
// reader-owned semaphore for 10-25 us before marking it non-spinnable.
//
// A granted reader learns of the grant from its entry's task turning null;
// the waker stores it last, after raising the count and taking a task
// reference, so the reader can neither release early nor exit under it.
#include <asm/processor.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/lock_events.h>
#include <vorix/rwsem.h>
#include <vorix/sched.h>

namespace vorix {
u64 sched_clock();

namespace {
enum rwsem_waiter_type { RWSEM_WAITING_FOR_WRITE, RWSEM_WAITING_FOR_READ };
enum rwsem_wake_type { RWSEM_WAKE_ANY, RWSEM_WAKE_READERS, RWSEM_WAKE_READ_OWNED };
enum owner_state { OWNER_NULL = 1, OWNER_WRITER = 2, OWNER_READER = 4, OWNER_NONSPINNABLE = 8 };

// The wait after which a waiter may demand the semaphore: 4 ms at 1000 Hz.
constexpr unsigned long RWSEM_WAIT_TIMEOUT = 4;
constexpr int MAX_READERS_WAKEUP = 256;
constexpr int MAX_RT_PRIO = 100;

struct rwsem_wait_entry {
	list_head list;
	task_struct *task;
	rwsem_waiter_type type;
	unsigned long timeout;
	bool handoff_set;
};

inline bool time_after(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }
inline bool rt_task(const task_struct *t) { return READ_ONCE(t->prio) < MAX_RT_PRIO; }

inline long count_read(rwsem *sem) { return __atomic_load_n(&sem->count, __ATOMIC_RELAXED); }
inline long count_add_return(rwsem *sem, long v) { return __atomic_add_fetch(&sem->count, v, __ATOMIC_SEQ_CST); }
inline long count_fetch_add(rwsem *sem, long v) { return __atomic_fetch_add(&sem->count, v, __ATOMIC_SEQ_CST); }
inline unsigned long owner_read(rwsem *sem) { return __atomic_load_n(&sem->owner, __ATOMIC_RELAXED); }
inline task_struct *owner_task(unsigned long o) { return reinterpret_cast<task_struct *>(o & ~RWSEM_OWNER_FLAGS); }

inline void set_owner(rwsem *sem) { __atomic_store_n(&sem->owner, (unsigned long)get_current(), __ATOMIC_RELAXED); }
inline void clear_owner(rwsem *sem) { __atomic_store_n(&sem->owner, 0ul, __ATOMIC_RELAXED); }

inline void set_reader_owned_by(rwsem *sem, task_struct *t)
{
	unsigned long keep = owner_read(sem) & RWSEM_OWNER_NONSPINNABLE;
	__atomic_store_n(&sem->owner, (unsigned long)t | RWSEM_OWNER_READER | keep, __ATOMIC_RELAXED);
}
inline void set_reader_owned(rwsem *sem) { set_reader_owned_by(sem, get_current()); }

inline void clear_nonspinnable(rwsem *sem)
{
	if (unlikely(owner_read(sem) & RWSEM_OWNER_NONSPINNABLE))
		__atomic_fetch_and(&sem->owner, ~RWSEM_OWNER_NONSPINNABLE, __ATOMIC_RELAXED);
}

// Only while readers own it and it is not yet marked.
void set_nonspinnable(rwsem *sem)
{
	unsigned long o = owner_read(sem);
	do {
		if (!(o & RWSEM_OWNER_READER) || (o & RWSEM_OWNER_NONSPINNABLE))
			return;
	} while (!__atomic_compare_exchange_n(&sem->owner, &o, o | RWSEM_OWNER_NONSPINNABLE, false,
					      __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}

inline rwsem_wait_entry *first_waiter(rwsem *sem)
{
	return list_first_entry(&sem->wait_list, rwsem_wait_entry, list);
}

// Wait lock held. Wakes the first writer (type any only) or grants the
// queued readers.
void rwsem_grant_waiters(rwsem *sem, rwsem_wake_type type, wake_queue *wq)
{
	rwsem_wait_entry *first = first_waiter(sem);
	if (first->type == RWSEM_WAITING_FOR_WRITE) {
		if (type == RWSEM_WAKE_ANY)
			wakeq_add_task(wq, first->task);
		return;
	}
	if (unlikely(count_read(sem) < 0))
		return;

	long adjustment = 0;
	if (type != RWSEM_WAKE_READ_OWNED) {
		adjustment = RWSEM_READER_BIAS;
		long old = count_fetch_add(sem, adjustment);
		if (unlikely(old & RWSEM_WRITER_LOCKED)) {
			// A writer stole it: back out, and demand it once the
			// first waiter has waited long enough.
			if (time_after(jiffies, first->timeout)) {
				if (!(old & RWSEM_FLAG_HANDOFF))
					adjustment -= RWSEM_FLAG_HANDOFF;
				first->handoff_set = true;
			}
			count_fetch_add(sem, -adjustment);
			return;
		}
		set_reader_owned_by(sem, first->task);
	}

	LIST_HEAD(granted);
	int woken = 0;
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &sem->wait_list) {
		rwsem_wait_entry *w = list_entry(pos, rwsem_wait_entry, list);
		if (w->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		list_move_tail(&w->list, &granted);
		if (++woken >= MAX_READERS_WAKEUP)
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	long c = count_read(sem);
	if (list_empty(&sem->wait_list)) {
		adjustment -= RWSEM_FLAG_WAITERS;
		if (c & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	} else if (woken && (c & RWSEM_FLAG_HANDOFF)) {
		adjustment -= RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		count_fetch_add(sem, adjustment);

	list_for_each_safe(pos, tmp, &granted) {
		rwsem_wait_entry *w = list_entry(pos, rwsem_wait_entry, list);
		task_struct *t = w->task;
		get_task_struct(t);
		// The entry may be gone once its task reads null.
		__atomic_store_n(&w->task, (task_struct *)nullptr, __ATOMIC_RELEASE);
		wakeq_add_task_owned(wq, t);
	}
}

void rwsem_cond_wake(rwsem *sem, long count, wake_queue *wq)
{
	if (count & RWSEM_WRITER_LOCKED)
		return;
	rwsem_wake_type type;
	if (count & RWSEM_READER_MASK) {
		type = RWSEM_WAKE_READERS;
	} else {
		type = RWSEM_WAKE_ANY;
		clear_nonspinnable(sem);
	}
	rwsem_grant_waiters(sem, type, wq);
}

void rwsem_wake_waiters(rwsem *sem)
{
	DEFINE_WAKE_QUEUE(wq);
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_grant_waiters(sem, RWSEM_WAKE_ANY, &wq);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	wakeq_wake_all(&wq);
}

// Wait lock held: removes a waiter that gives up and lets the others on.
void rwsem_remove_waiter(rwsem *sem, rwsem_wait_entry *w, wake_queue *wq)
{
	bool first = first_waiter(sem) == w;
	list_del(&w->list);
	if (list_empty(&sem->wait_list))
		__atomic_fetch_and(&sem->count, ~(RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF), __ATOMIC_SEQ_CST);
	else if (first)
		rwsem_grant_waiters(sem, RWSEM_WAKE_ANY, wq);
}

int rwsem_owner_state(unsigned long o)
{
	if (o & RWSEM_OWNER_NONSPINNABLE)
		return OWNER_NONSPINNABLE;
	if (o & RWSEM_OWNER_READER)
		return OWNER_READER;
	return owner_task(o) ? OWNER_WRITER : OWNER_NULL;
}

int rwsem_owner_spin(rwsem *sem)
{
	unsigned long o = owner_read(sem);
	int state = rwsem_owner_state(o);
	if (state != OWNER_WRITER)
		return state;
	task_struct *t = owner_task(o);
	for (;;) {
		unsigned long n = owner_read(sem);
		if (n != o)
			return rwsem_owner_state(n);
		if (need_resched() || !READ_ONCE(t->on_cpu))
			return OWNER_NONSPINNABLE;
		cpu_relax();
	}
}

bool rwsem_can_spin_on_owner(rwsem *sem)
{
	if (need_resched())
		return false;
	unsigned long o = owner_read(sem);
	if (o & RWSEM_OWNER_NONSPINNABLE)
		return false;
	task_struct *t = owner_task(o);
	return !t || (o & RWSEM_OWNER_READER) || READ_ONCE(t->on_cpu);
}

bool rwsem_try_write_lock_unqueued(rwsem *sem)
{
	long c = count_read(sem);
	while (!(c & (RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (__atomic_compare_exchange_n(&sem->count, &c, c | RWSEM_WRITER_LOCKED, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			set_owner(sem);
			return true;
		}
	}
	return false;
}

// How long a writer may spin on readers: 10 us plus 0.5 us per reader,
// at most 25 us.
u64 rwsem_rspin_deadline(rwsem *sem)
{
	long readers = count_read(sem) >> RWSEM_READER_SHIFT;
	if (readers > 30)
		readers = 30;
	return sched_clock() + (u64)(20 + readers) * 500;
}

bool rwsem_optimistic_spin(rwsem *sem)
{
	if (!spinner_queue_lock(&sem->osq))
		return false;
	bool taken = false;
	int prev = OWNER_NULL, loop = 0;
	u64 deadline = 0;
	for (;;) {
		int state = rwsem_owner_spin(sem);
		if (!(state & (OWNER_NULL | OWNER_WRITER | OWNER_READER)))
			break;
		if (rwsem_try_write_lock_unqueued(sem)) {
			taken = true;
			break;
		}
		if (state == OWNER_READER) {
			if (prev != OWNER_READER) {
				if (owner_read(sem) & RWSEM_OWNER_NONSPINNABLE)
					break;
				deadline = rwsem_rspin_deadline(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && sched_clock() > deadline) {
				set_nonspinnable(sem);
				break;
			}
		}
		if (state != OWNER_WRITER) {
			if (need_resched())
				break;
			if (rt_task(get_current()) && prev != OWNER_WRITER)
				break;
		}
		prev = state;
		cpu_relax();
	}
	spinner_queue_unlock(&sem->osq);
	return taken;
}

// Wait lock held. Takes the semaphore for the writer w, or sets handoff
// once w may demand it.
bool rwsem_try_write_lock(rwsem *sem, rwsem_wait_entry *w)
{
	rwsem_wait_entry *first = first_waiter(sem);
	long c = count_read(sem), n;
	do {
		bool has_handoff = c & RWSEM_FLAG_HANDOFF;
		if (has_handoff && first->handoff_set && w != first)
			return false;
		n = c;
		if (c & RWSEM_LOCK_MASK) {
			if (has_handoff || (!rt_task(w->task) && !time_after(jiffies, w->timeout)))
				return false;
			n |= RWSEM_FLAG_HANDOFF;
		} else {
			n |= RWSEM_WRITER_LOCKED;
			n &= ~RWSEM_FLAG_HANDOFF;
			if (sem->wait_list.next->next == &sem->wait_list)
				n &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!__atomic_compare_exchange_n(&sem->count, &c, n, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));

	if (n & RWSEM_FLAG_HANDOFF) {
		first->handoff_set = true;
		return false;
	}
	list_del(&w->list);
	set_owner(sem);
	return true;
}

int rwsem_read_slow(rwsem *sem, long count, unsigned int state)
{
	long r = count >> RWSEM_READER_SHIFT;
	DEFINE_WAKE_QUEUE(wq);

	// Stealing while other readers likely hold it would starve a sleeping
	// writer.
	if (!((owner_read(sem) & RWSEM_OWNER_READER) && r > 1 && !(count & RWSEM_WRITER_LOCKED)) &&
	    !(count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		set_reader_owned(sem);
		if (r == 1 && (count & RWSEM_FLAG_WAITERS)) {
			spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_grant_waiters(sem, RWSEM_WAKE_READ_OWNED, &wq);
			spin_unlock_irq(&sem->wait_lock);
			wakeq_wake_all(&wq);
		}
		return 0;
	}

	rwsem_wait_entry w;
	w.task = get_current();
	w.type = RWSEM_WAITING_FOR_READ;
	w.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	w.handoff_set = false;

	long adjustment = -RWSEM_READER_BIAS;
	spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		if (!(count_read(sem) & RWSEM_WRITER_LOCKED)) {
			spin_unlock_irq(&sem->wait_lock);
			set_reader_owned(sem);
			return 0;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&w.list, &sem->wait_list);
	count = count_add_return(sem, adjustment);
	rwsem_cond_wake(sem, count, &wq);
	spin_unlock_irq(&sem->wait_lock);
	if (!wakeq_empty(&wq))
		wakeq_wake_all(&wq);

	trace_contention_begin(sem, LCB_F_READ);
	for (;;) {
		set_current_state(state);
		if (!__atomic_load_n(&w.task, __ATOMIC_ACQUIRE))
			break;
		if (signal_pending_state(state, get_current())) {
			spin_lock_irq(&sem->wait_lock);
			if (w.task) {
				rwsem_remove_waiter(sem, &w, &wq);
				spin_unlock_irq(&sem->wait_lock);
				wakeq_wake_all(&wq);
				__set_current_state(TASK_RUNNABLE);
				trace_contention_end(sem, -EINTR);
				return -EINTR;
			}
			spin_unlock_irq(&sem->wait_lock);
			break;
		}
		sched_schedule_with_preempt_off();
	}
	__set_current_state(TASK_RUNNABLE);
	trace_contention_end(sem, 0);
	return 0;
}

int rwsem_write_slow(rwsem *sem, unsigned int state)
{
	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	DEFINE_WAKE_QUEUE(wq);
	rwsem_wait_entry w;
	w.task = get_current();
	w.type = RWSEM_WAITING_FOR_WRITE;
	w.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	w.handoff_set = false;

	spin_lock_irq(&sem->wait_lock);
	list_add_tail(&w.list, &sem->wait_list);
	if (first_waiter(sem) == &w) {
		__atomic_fetch_or(&sem->count, RWSEM_FLAG_WAITERS, __ATOMIC_SEQ_CST);
	} else {
		rwsem_cond_wake(sem, count_read(sem), &wq);
		if (!wakeq_empty(&wq)) {
			spin_unlock_irq(&sem->wait_lock);
			wakeq_wake_all(&wq);
			wakeq_init(&wq);
			spin_lock_irq(&sem->wait_lock);
		}
	}

	set_current_state(state);
	trace_contention_begin(sem, LCB_F_WRITE);
	for (;;) {
		if (rwsem_try_write_lock(sem, &w))
			break;
		spin_unlock_irq(&sem->wait_lock);
		if (signal_pending_state(state, get_current())) {
			__set_current_state(TASK_RUNNABLE);
			spin_lock_irq(&sem->wait_lock);
			rwsem_remove_waiter(sem, &w, &wq);
			spin_unlock_irq(&sem->wait_lock);
			wakeq_wake_all(&wq);
			trace_contention_end(sem, -EINTR);
			return -EINTR;
		}
		// The first waiter with handoff set spins instead of sleeping
		// while the owner runs: the semaphore is reserved for it.
		if (!w.handoff_set || rwsem_owner_spin(sem) != OWNER_NULL) {
			sched_schedule_with_preempt_off();
			set_current_state(state);
		}
		spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNABLE);
	spin_unlock_irq(&sem->wait_lock);
	trace_contention_end(sem, 0);
	return 0;
}

int down_read_common(rwsem *sem, unsigned int state)
{
	might_resched();
	preempt_disable();
	int ret = 0;
	long c = count_add_return(sem, RWSEM_READER_BIAS);
	if (unlikely(c < 0)) {
		WARN_ON_ONCE(c < 0);
		__atomic_fetch_or(&sem->owner, RWSEM_OWNER_NONSPINNABLE, __ATOMIC_RELAXED);
	}
	if (likely(!(c & RWSEM_READ_FAILED_MASK)))
		set_reader_owned(sem);
	else
		ret = rwsem_read_slow(sem, c, state);
	preempt_enable();
	return ret;
}

int down_write_common(rwsem *sem, unsigned int state)
{
	might_resched();
	preempt_disable();
	int ret = 0;
	long zero = 0;
	if (likely(__atomic_compare_exchange_n(&sem->count, &zero, RWSEM_WRITER_LOCKED, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		set_owner(sem);
	else
		ret = rwsem_write_slow(sem, state);
	preempt_enable();
	return ret;
}
} // namespace

void __init_rwsem(rwsem *sem, const char *, void *)
{
	__atomic_store_n(&sem->count, 0l, __ATOMIC_RELAXED);
	__atomic_store_n(&sem->owner, 0ul, __ATOMIC_RELAXED);
	spinner_queue_init(&sem->osq);
	spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

void down_read(rwsem *sem) { (void)down_read_common(sem, TASK_SLEEP_NOSIGNALS); }
int down_read_interruptible(rwsem *sem) { return down_read_common(sem, TASK_SLEEP_SIGNALS); }
int down_read_killable(rwsem *sem) { return down_read_common(sem, TASK_SLEEP_FATAL); }

int down_read_trylock(rwsem *sem)
{
	preempt_disable();
	int ret = 0;
	long c = count_read(sem);
	while (!(c & RWSEM_READ_FAILED_MASK)) {
		if (__atomic_compare_exchange_n(&sem->count, &c, c + RWSEM_READER_BIAS, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			set_reader_owned(sem);
			ret = 1;
			break;
		}
	}
	preempt_enable();
	return ret;
}

void up_read(rwsem *sem)
{
	preempt_disable();
	long c = __atomic_sub_fetch(&sem->count, RWSEM_READER_BIAS, __ATOMIC_RELEASE);
	if (unlikely((c & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS)) {
		clear_nonspinnable(sem);
		rwsem_wake_waiters(sem);
	}
	preempt_enable();
}

void down_write(rwsem *sem) { (void)down_write_common(sem, TASK_SLEEP_NOSIGNALS); }
int down_write_killable(rwsem *sem) { return down_write_common(sem, TASK_SLEEP_FATAL); }

int down_write_trylock(rwsem *sem)
{
	long zero = 0;
	if (!__atomic_compare_exchange_n(&sem->count, &zero, RWSEM_WRITER_LOCKED, false, __ATOMIC_ACQUIRE,
					 __ATOMIC_RELAXED))
		return 0;
	set_owner(sem);
	return 1;
}

void up_write(rwsem *sem)
{
	preempt_disable();
	clear_owner(sem);
	long old = __atomic_fetch_sub(&sem->count, RWSEM_WRITER_LOCKED, __ATOMIC_RELEASE);
	if (unlikely(old & RWSEM_FLAG_WAITERS))
		rwsem_wake_waiters(sem);
	preempt_enable();
}

void downgrade_write(rwsem *sem)
{
	preempt_disable();
	long old = count_fetch_add(sem, -RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS);
	set_reader_owned(sem);
	if (old & RWSEM_FLAG_WAITERS) {
		DEFINE_WAKE_QUEUE(wq);
		spin_lock_irq(&sem->wait_lock);
		if (!list_empty(&sem->wait_list))
			rwsem_grant_waiters(sem, RWSEM_WAKE_READ_OWNED, &wq);
		spin_unlock_irq(&sem->wait_lock);
		wakeq_wake_all(&wq);
	}
	preempt_enable();
}
} // namespace vorix
