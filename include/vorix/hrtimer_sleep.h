// Sleeping on a high-resolution timer: a sleeper is a timer whose callback
// wakes the task that set it up, and the nanosleep calls built on it.
#pragma once
#include <vorix/hrtimer.h>
#include <vorix/sched.h>
#include <vorix/time64.h>
#include <vorix/uaccess.h>

namespace vorix {
struct hrtimer_sleep_record {
	hrtimer timer;
	task_struct *task; // null once woken by the timer
};

void hrtimer_init_sleeper(hrtimer_sleep_record *sl, s32 clock_id, u32 mode);
void hrtimer_sleeper_start_expires(hrtimer_sleep_record *sl, u32 mode);
// Sleeps until the timer fired (0) or a signal came
// (-ERESTART_RESTARTBLOCK).
int hrtimer_sleep_loop(hrtimer_sleep_record *sl, u32 mode);
int hrtimer_nanosleep_run(s64 rqtp, u32 mode, s32 clockid);
} // namespace vorix
