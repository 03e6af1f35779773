// Conversions between jiffies, user clock ticks, nanoseconds and
// seconds-and-nanoseconds pairs, the calendar date to seconds conversion,
// and the copies of time records to and from user memory in the 64-bit and
// the old 32-bit layouts.
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/math64.h>
#include <vorix/time64.h>
#include <vorix/uaccess.h>

namespace vorix {
timezone sys_tz;

static_assert(HZ == 1000 && USER_HZ == 100, "the conversions below are written for these rates");

unsigned int jiffies_to_msecs(unsigned long j) { return j; }
unsigned int jiffies_to_usecs(unsigned long j) { return j * USEC_PER_MSEC; }

unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return m;
}

unsigned long __usecs_to_jiffies(unsigned int u)
{
	if (u > (unsigned int)(MAX_JIFFY_OFFSET * USEC_PER_MSEC))
		return MAX_JIFFY_OFFSET;
	return (u + USEC_PER_MSEC - 1) / USEC_PER_MSEC;
}

unsigned long timespec64_to_jiffies(const timespec64 *ts)
{
	// The largest second count whose jiffies stay below the wheel's horizon.
	constexpr s64 max_sec = MAX_JIFFY_OFFSET / HZ;
	if (ts->tv_sec >= max_sec)
		return max_sec * HZ;
	return (unsigned long)ts->tv_sec * HZ +
	       (unsigned long)((ts->tv_nsec + NSEC_PER_MSEC - 1) / NSEC_PER_MSEC);
}

void jiffies_to_timespec64(unsigned long j, timespec64 *ts)
{
	u32 rem;
	ts->tv_sec = div_u64_rem((u64)j * NSEC_PER_MSEC, NSEC_PER_SEC, &rem);
	ts->tv_nsec = rem;
}

unsigned long jiffies_to_clock_t(unsigned long j) { return j / (HZ / USER_HZ); }

unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0ul / (HZ / USER_HZ))
		return ~0ul;
	return x * (HZ / USER_HZ);
}

u64 jiffies_64_to_clock_t(u64 j) { return div_u64(j, HZ / USER_HZ); }
u64 jiffies64_to_nsecs(u64 j) { return j * NSEC_PER_MSEC; }
u64 jiffies64_to_msecs(u64 j) { return j; }
u64 nsecs_to_jiffies64(u64 n) { return div_u64(n, NSEC_PER_MSEC); }
unsigned long nsecs_to_jiffies(u64 n) { return (unsigned long)nsecs_to_jiffies64(n); }
u64 time_ns_to_user_ticks(u64 n) { return div_u64(n, NSEC_PER_SEC / USER_HZ); }

void set_normalized_timespec64(timespec64 *ts, time64_t sec, s64 nsec)
{
	// One division instead of a second-per-pass loop: a large count would
	// otherwise spin for billions of passes.
	s32 rem;
	s64 carry = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		rem += NSEC_PER_SEC;
		carry--;
	}
	// Wraps like the additions it replaces; the saturating sum relies on it.
	ts->tv_sec = (time64_t)((u64)sec + (u64)carry);
	ts->tv_nsec = rem;
}

timespec64 ns_to_timespec64(s64 nsec)
{
	timespec64 ts = {0, 0};
	if (!nsec)
		return ts;
	s32 rem;
	ts.tv_sec = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		ts.tv_sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_nsec = rem;
	return ts;
}

__kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	timespec64 ts = ns_to_timespec64(nsec);
	return {(s32)ts.tv_sec, (s32)(ts.tv_nsec / NSEC_PER_USEC)};
}

timespec64 timespec_add_saturating(timespec64 lhs, timespec64 rhs)
{
	timespec64 res;
	set_normalized_timespec64(&res, (time64_t)((u64)lhs.tv_sec + (u64)rhs.tv_sec),
				  (s64)lhs.tv_nsec + rhs.tv_nsec);
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec)
{
	unsigned int mon = mon0, year = year0;
	// March is month 1: the leap day falls at the end of the year.
	if ((int)(mon -= 2) <= 0) {
		mon += 12;
		year -= 1;
	}
	return ((((time64_t)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
		  (time64_t)year * 365 - 719499) * 24 + hour) * 60 + min) * 60 + sec;
}

int get_timespec64(timespec64 *ts, const __kernel_timespec *uts)
{
	__kernel_timespec kts;
	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	// Only the low half counts: 32-bit callers leave the high half unset.
	ts->tv_nsec = (s32)kts.tv_nsec;
	return 0;
}

int put_timespec64(const timespec64 *ts, __kernel_timespec *uts)
{
	__kernel_timespec kts = {ts->tv_sec, (s64)ts->tv_nsec};
	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_old_timespec32(timespec64 *ts, const void *uts)
{
	old_timespec32 t;
	if (copy_from_user(&t, uts, sizeof(t)))
		return -EFAULT;
	ts->tv_sec = t.tv_sec;
	ts->tv_nsec = t.tv_nsec;
	return 0;
}

int put_old_timespec32(const timespec64 *ts, void *uts)
{
	old_timespec32 t = {(s32)ts->tv_sec, (s32)ts->tv_nsec};
	return copy_to_user(uts, &t, sizeof(t)) ? -EFAULT : 0;
}

int get_itimerspec64(itimerspec64 *it, const __kernel_itimerspec *uit)
{
	int ret = get_timespec64(&it->it_interval, &uit->it_interval);
	if (ret)
		return ret;
	return get_timespec64(&it->it_value, &uit->it_value);
}

int put_itimerspec64(const itimerspec64 *it, __kernel_itimerspec *uit)
{
	int ret = put_timespec64(&it->it_interval, &uit->it_interval);
	if (ret)
		return ret;
	return put_timespec64(&it->it_value, &uit->it_value);
}

int get_old_itimerspec32(itimerspec64 *its, const old_itimerspec32 *uits)
{
	if (get_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    get_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}

int put_old_itimerspec32(const itimerspec64 *its, old_itimerspec32 *uits)
{
	if (put_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    put_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}
} // namespace vorix
