// Sleeping until a high-resolution time: the sleeper record and the
// nanosleep routine with its restart after a signal.
//
// A relative sleep interrupted by a signal is restarted at its original
// absolute expiry, so that signals do not stretch it; an absolute one is
// simply restarted with the same arguments.
#include <vorix/errno.h>
#include <vorix/hrtimer_sleep.h>
#include <vorix/sched.h>

namespace vorix {
namespace {
hrtimer_restart hrtimer_sleeper_wake(hrtimer *timer)
{
	auto *sl = container_of(timer, hrtimer_sleep_record, timer);
	task_struct *t = sl->task;
	WRITE_ONCE(sl->task, nullptr);
	if (t)
		wake_up_process(t);
	return HRTIMER_NORESTART;
}

long nanosleep_restart(restart_block *rb)
{
	hrtimer_sleep_record sl;
	hrtimer_init_sleeper(&sl, rb->clockid, HRTIMER_MODE_ABS);
	sl.timer.softexpires = sl.timer.node.expires = rb->expires;
	return hrtimer_sleep_loop(&sl, HRTIMER_MODE_ABS);
}
} // namespace

void hrtimer_init_sleeper(hrtimer_sleep_record *sl, s32 clock_id, u32 mode)
{
	hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_sleeper_wake;
	sl->task = current;
}

void hrtimer_sleeper_start_expires(hrtimer_sleep_record *sl, u32 mode)
{
	hrtimer_start_range_ns(&sl->timer, sl->timer.softexpires,
			       (u64)(sl->timer.node.expires - sl->timer.softexpires), mode);
}

int hrtimer_nanosleep_run(s64 rqtp, u32 mode, s32 clockid)
{
	hrtimer_sleep_record sl;
	hrtimer_init_sleeper(&sl, clockid, mode);
	sl.timer.softexpires = rqtp;
	sl.timer.node.expires = ktime_add_safe(rqtp, (s64)current->timer_slack_ns);
	int r = hrtimer_sleep_loop(&sl, mode);
	if (r != -ERESTART_RESTARTBLOCK)
		return r;
	if (!(mode & HRTIMER_MODE_REL))
		return -ERESTARTNOHAND;
	restart_block *rb = &current->restart;
	rb->clockid = clockid;
	rb->expires = sl.timer.node.expires;
	rb->fn = nanosleep_restart;
	return -ERESTART_RESTARTBLOCK;
}
} // namespace vorix
