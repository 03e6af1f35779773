// Clocks named by a clock id: one operation table per clock, and the clock
// system calls that decode the id and call the table.
#pragma once
#include <vorix/time64.h>
#include <vorix/timex.h>

namespace vorix {
struct posix_timer;

struct clockid_ops {
	int (*getres)(s32 which, timespec64 *tp);
	int (*settime)(s32 which, const timespec64 *tp);
	int (*gettime_ts)(s32 which, timespec64 *tp);
	s64 (*gettime_ns)(s32 which);
	int (*adjtime)(s32 which, __kernel_timex *tx);
	int (*timer_setup)(posix_timer *timer);
	int (*nanosleep)(s32 which, int flags, const timespec64 *t);
	void *timer_slots[9]; // the interval-timer operations, with the timers
};

constexpr s32 CLOCK_ID_REALTIME = 0;
constexpr s32 CLOCK_ID_MONOTONIC = 1;
constexpr s32 CLOCK_ID_MONOTONIC_RAW = 4;
constexpr s32 CLOCK_ID_REALTIME_COARSE = 5;
constexpr s32 CLOCK_ID_MONOTONIC_COARSE = 6;
constexpr s32 CLOCK_ID_BOOTTIME = 7;
constexpr s32 CLOCK_ID_TAI = 11;

// The table of a clock id, or null.
const clockid_ops *posix_clock_lookup(s32 which);

long sys_clock_settime(s32 which, const __kernel_timespec *tp);
long sys_clock_settime32(s32 which, const old_timespec32 *tp);
long sys_clock_gettime(s32 which, __kernel_timespec *tp);
long sys_clock_gettime32(s32 which, old_timespec32 *tp);
long sys_clock_getres(s32 which, __kernel_timespec *tp);
long sys_clock_getres_time32(s32 which, old_timespec32 *tp);
long sys_clock_adjtime(s32 which, __kernel_timex *utx);
struct old_timex32;
long sys_clock_adjtime32(s32 which, old_timex32 *utp);
} // namespace vorix
