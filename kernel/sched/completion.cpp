// Completions. Every change of `done` happens under the queue's lock,
// taken with interrupts off, so complete() may run in an interrupt
// handler; a waiter tests for a pending signal right after seeing no
// event, so an interrupted wait never consumes one.
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include "sched.h"

namespace vorix {
namespace {
void complete_with_flags(completion *x, int wake_flags)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != COMPLETION_ALL)
		x->done++;
	swake_up_locked(&x->wait, wake_flags);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

using sleep_action = long (*)(long timeout);

// The untimed waits: a timeout of MAX_SCHEDULE_TIMEOUT sleeps until woken.
__sched long sleep_untimed(long timeout)
{
	schedule();
	return timeout;
}

__sched long io_sleep_untimed(long timeout)
{
	io_schedule();
	return timeout;
}

__sched long completion_wait_common(completion *x, sleep_action action, long timeout, unsigned int state)
{
	cond_resched();
	spin_lock_irq(&x->wait.lock);
	if (!x->done) {
		swait_entry wait;
		INIT_LIST_HEAD(&wait.task_list);
		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			swait_enqueue_locked(&x->wait, &wait);
			__set_current_state(state);
			spin_unlock_irq(&x->wait.lock);
			timeout = action(timeout);
			spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		swait_dequeue_locked(&x->wait, &wait);
		if (!x->done) {
			spin_unlock_irq(&x->wait.lock);
			return timeout;
		}
	}
	if (x->done != COMPLETION_ALL)
		x->done--;
	spin_unlock_irq(&x->wait.lock);
	// An event that arrived as the time ran out still counts.
	return timeout ? timeout : 1;
}
} // namespace

void complete(completion *x) { complete_with_flags(x, 0); }
void complete_wake_on_this_cpu(completion *x) { complete_with_flags(x, WAKE_THIS_CPU); }

void complete_all(completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	__atomic_store_n(&x->done, COMPLETION_ALL, __ATOMIC_RELEASE);
	swake_up_all_locked(&x->wait);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

bool try_wait_for_completion(completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	bool ret = true;
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else if (x->done != COMPLETION_ALL)
		x->done--;
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

bool completion_done(completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	// A complete() still running on another CPU is done with the record
	// once its lock was released.
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}

__sched void wait_for_completion(completion *x)
{
	completion_wait_common(x, sleep_untimed, MAX_SCHEDULE_TIMEOUT, TASK_SLEEP_NOSIGNALS);
}


__sched void wait_for_completion_io(completion *x)
{
	completion_wait_common(x, io_sleep_untimed, MAX_SCHEDULE_TIMEOUT, TASK_SLEEP_NOSIGNALS);
}


__sched int wait_for_completion_interruptible(completion *x)
{
	long t = completion_wait_common(x, sleep_untimed, MAX_SCHEDULE_TIMEOUT, TASK_SLEEP_SIGNALS);
	return t == -ERESTARTSYS ? (int)t : 0;
}


__sched int wait_for_completion_killable(completion *x)
{
	long t = completion_wait_common(x, sleep_untimed, MAX_SCHEDULE_TIMEOUT, TASK_SLEEP_FATAL);
	return t == -ERESTARTSYS ? (int)t : 0;
}


__sched int wait_for_completion_state(completion *x, unsigned int state)
{
	long t = completion_wait_common(x, sleep_untimed, MAX_SCHEDULE_TIMEOUT, state);
	return t == -ERESTARTSYS ? (int)t : 0;
}
} // namespace vorix

namespace vorix {
__sched unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout)
{
	return completion_wait_common(x, schedule_timeout, timeout, TASK_SLEEP_NOSIGNALS);
}

__sched unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout)
{
	return completion_wait_common(x, io_schedule_timeout, timeout, TASK_SLEEP_NOSIGNALS);
}

__sched long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout)
{
	return completion_wait_common(x, schedule_timeout, timeout, TASK_SLEEP_SIGNALS);
}

__sched long wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	return completion_wait_common(x, schedule_timeout, timeout, TASK_SLEEP_FATAL);
}
} // namespace vorix
