// Timed sleeps: until a jiffy on the timer wheel, or until a time on a
// high-resolution clock, or an earlier wake-up. The caller sets its task
// state first and re-tests its condition after an early return.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/hrtimer_sleep.h>
#include <vorix/jiffies.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/timer.h>
#include "sched.h"

namespace vorix {
namespace {
struct process_timer {
	wheel_timer timer;
	task_struct *task;
};

void process_timeout(wheel_timer *t)
{
	auto *pt = container_of(t, process_timer, timer);
	wake_up_process(pt->task);
}
} // namespace

__sched long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNABLE);
		return 0;
	}
	unsigned long expire = jiffies + timeout;
	process_timer t;
	t.task = current;
	timer_setup(&t.timer, process_timeout, 0);
	timer_modify_core(&t.timer, expire, TIMER_MODIFY_NOT_PENDING);
	schedule();
	timer_delete_sync(&t.timer);
	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

__sched long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_SLEEP_SIGNALS);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_SLEEP_FATAL);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_SLEEP_NOSIGNALS);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_SLEEP_IDLE);
	return schedule_timeout(timeout);
}

__sched long io_schedule_timeout(long timeout)
{
	int token = io_wait_begin();
	long ret = schedule_timeout(timeout);
	io_wait_end(token);
	return ret;
}

__sched int schedule_hrtimeout_range_clock(const s64 *expires, u64 delta, u32 mode, s32 clock_id)
{
	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNABLE);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}
	hrtimer_sleep_record t;
	hrtimer_init_sleeper(&t, clock_id, mode);
	// A negative slack counts as none; the window ends at the largest time
	// rather than wrapping.
	t.timer.softexpires = *expires;
	t.timer.node.expires = ktime_add_safe(*expires, (s64)delta < 0 ? 0 : (s64)delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (READ_ONCE(t.task))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNABLE);
	return READ_ONCE(t.task) ? -EINTR : 0;
}

int schedule_hrtimeout_range(const s64 *expires, u64 delta, u32 mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(const s64 *expires, u32 mode) { return schedule_hrtimeout_range(expires, 0, mode); }

__sched void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	s64 expires = ktime_add_safe(ktime_get(), (s64)min * 1000);
	u64 delta = (u64)(max - min) * 1000;
	for (;;) {
		__set_current_state(state);
		if (!schedule_hrtimeout_range(&expires, delta, HRTIMER_MODE_ABS))
			break;
	}
}
} // namespace vorix

namespace vorix {
extern bool console_may_schedule;

void console_conditional_schedule()
{
	if (console_may_schedule)
		cond_resched();
}
} // namespace vorix

namespace vorix {
__sched int hrtimer_sleep_loop(hrtimer_sleep_record *sl, u32 mode)
{
	do {
		set_current_state(TASK_SLEEP_SIGNALS | TASK_MAY_FREEZE);
		hrtimer_sleeper_start_expires(sl, mode);
		if (READ_ONCE(sl->task))
			schedule();
		hrtimer_cancel(&sl->timer);
		mode &= ~HRTIMER_MODE_REL;
	} while (READ_ONCE(sl->task) && !signal_pending(current));
	__set_current_state(TASK_RUNNABLE);
	if (!READ_ONCE(sl->task))
		return 0;
	return -ERESTART_RESTARTBLOCK;
}
} // namespace vorix
