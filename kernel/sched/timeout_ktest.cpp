// In-kernel checks of the timed sleeps that need no running clock: the
// wrong-timeout report, untimed sleeps ended by a wake-up, an expiry of
// zero, and timed completion waits on events already there.
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/ktest.h>
#include <vorix/task.h>
#include "sched.h"

namespace vorix {
namespace {
struct waker_arg {
	task_struct *sleeper;
	int woke;
	completion done;
};

// Wakes the sleeper once it is really asleep.
int waker_fn(void *arg)
{
	auto *w = static_cast<waker_arg *>(arg);
	while (READ_ONCE(w->sleeper->on_rq) || READ_ONCE(w->sleeper->on_cpu))
		yield();
	w->woke = wake_up_process(w->sleeper);
	complete(&w->done);
	exit_current_task(0);
}

void start_waker(waker_arg *w)
{
	w->sleeper = current;
	w->woke = 0;
	init_completion(&w->done);
	spawn_kernel_thread(waker_fn, w, "waker", 0);
}

void untimed_sleeps_end_on_wake_up(ktest *t)
{
	static waker_arg w;
	start_waker(&w);
	set_current_state(TASK_SLEEP_NOSIGNALS);
	KTEST_EXPECT(t, schedule_timeout(MAX_SCHEDULE_TIMEOUT) == MAX_SCHEDULE_TIMEOUT);
	wait_for_completion(&w.done);
	KTEST_EXPECT(t, w.woke == 1);

	start_waker(&w);
	set_current_state(TASK_SLEEP_NOSIGNALS);
	KTEST_EXPECT(t, schedule_hrtimeout(nullptr, HRTIMER_MODE_ABS) == -EINTR);
	KTEST_EXPECT(t, current->__state == TASK_RUNNABLE);
	wait_for_completion(&w.done);
	KTEST_EXPECT(t, w.woke == 1);
}

void immediate_returns(ktest *t)
{
	set_current_state(TASK_SLEEP_NOSIGNALS);
	KTEST_EXPECT(t, schedule_timeout(-1) == 0);
	KTEST_EXPECT(t, current->__state == TASK_RUNNABLE);

	s64 zero = 0;
	set_current_state(TASK_SLEEP_NOSIGNALS);
	KTEST_EXPECT(t, schedule_hrtimeout(&zero, HRTIMER_MODE_REL) == 0);
	KTEST_EXPECT(t, current->__state == TASK_RUNNABLE);

	// Events already signalled are consumed without sleeping, whatever
	// the timeout.
	static completion c;
	init_completion(&c);
	complete(&c);
	complete(&c);
	KTEST_EXPECT(t, wait_for_completion_timeout(&c, 0) == 1);
	KTEST_EXPECT(t, wait_for_completion_timeout(&c, 5) == 5);
	KTEST_EXPECT(t, c.done == 0);
	complete_all(&c);
	KTEST_EXPECT(t, wait_for_completion_interruptible_timeout(&c, 3) == 3);
	KTEST_EXPECT(t, try_wait_for_completion(&c) && c.done == COMPLETION_ALL);
	complete(&c);
	KTEST_EXPECT(t, c.done == COMPLETION_ALL);
	reinit_completion(&c);
	KTEST_EXPECT(t, !try_wait_for_completion(&c) && !completion_done(&c));
}
} // namespace

KTEST_SUITE(sched_timeout, { "immediate_returns", immediate_returns },
	    { "untimed_sleeps_end_on_wake_up", untimed_sleeps_end_on_wake_up });
} // namespace vorix
