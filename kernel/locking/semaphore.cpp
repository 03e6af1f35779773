// The counting semaphore's sleeping side. A sleeper whose unit was handed
// over by up() is already off the list when it wakes; its up flag is
// tested right after it retakes the lock, before the next signal or
// timeout test, so a handed unit is never lost to a racing signal.
#include <vorix/errno.h>
#include <vorix/lock_events.h>
#include <vorix/sched.h>
#include <vorix/semaphore.h>

namespace vorix {
namespace {
struct semaphore_wait_entry {
	list_head list;
	task_struct *task;
	bool up;
};

// Entered and left with the lock held and interrupts off.
int semaphore_wait(semaphore *sem, unsigned int state, long timeout)
{
	trace_contention_begin(sem, 0);
	semaphore_wait_entry w;
	list_add_tail(&w.list, &sem->wait_list);
	w.task = get_current();
	w.up = false;

	int ret;
	for (;;) {
		if (signal_pending_state(state, w.task)) {
			ret = -EINTR;
			break;
		}
		if (timeout <= 0) {
			ret = -ETIME;
			break;
		}
		__set_current_state(state);
		spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		spin_lock_irq(&sem->lock);
		if (w.up) {
			trace_contention_end(sem, 0);
			return 0;
		}
	}
	list_del(&w.list);
	trace_contention_end(sem, ret);
	return ret;
}

int down_common(semaphore *sem, unsigned int state, long timeout)
{
	might_resched();
	unsigned long flags;
	int ret = 0;
	spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		ret = semaphore_wait(sem, state, timeout);
	spin_unlock_irqrestore(&sem->lock, flags);
	return ret;
}
} // namespace

void down(semaphore *sem) { (void)down_common(sem, TASK_SLEEP_NOSIGNALS, MAX_SCHEDULE_TIMEOUT); }
int down_interruptible(semaphore *sem) { return down_common(sem, TASK_SLEEP_SIGNALS, MAX_SCHEDULE_TIMEOUT); }
int down_killable(semaphore *sem) { return down_common(sem, TASK_SLEEP_FATAL, MAX_SCHEDULE_TIMEOUT); }
int down_timeout(semaphore *sem, long jiffies) { return down_common(sem, TASK_SLEEP_NOSIGNALS, jiffies); }

int down_trylock(semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->lock, flags);
	int busy = sem->count == 0;
	if (!busy)
		sem->count--;
	spin_unlock_irqrestore(&sem->lock, flags);
	return busy;
}

void up(semaphore *sem)
{
	DEFINE_WAKE_QUEUE(wake);
	unsigned long flags;
	spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list))) {
		sem->count++;
	} else {
		auto *w = list_first_entry(&sem->wait_list, semaphore_wait_entry, list);
		list_del(&w->list);
		w->up = true;
		wakeq_add_task(&wake, w->task);
	}
	spin_unlock_irqrestore(&sem->lock, flags);
	wakeq_wake_all(&wake);
}
} // namespace vorix
