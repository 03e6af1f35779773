// Seconds-and-nanoseconds time, calendar dates and the conversions between
// the kernel's time units (jiffies at HZ, user clock ticks at 100 a second,
// nanoseconds).
#pragma once
#include <vorix/types.h>

namespace vorix {
using time64_t = s64;

// Plain longs: mixing them into 64-bit values multiplies, and dividing a
// 64-bit value goes through the math64 helpers.
constexpr long MSEC_PER_SEC = 1000;
constexpr long USEC_PER_MSEC = 1000;
constexpr long NSEC_PER_USEC = 1000;
constexpr long NSEC_PER_MSEC = 1000000;
constexpr long USEC_PER_SEC = 1000000;
constexpr long NSEC_PER_SEC = 1000000000;
constexpr s64 TIME64_MAX = 0x7fffffffffffffffll;
constexpr s64 KTIME_MAX = 0x7fffffffffffffffll;
constexpr s64 KTIME_SEC_MAX = 9223372036; // KTIME_MAX / NSEC_PER_SEC
// The wall clock may be set to any second below this: 30 years of uptime
// stay representable in nanoseconds.
constexpr s64 TIME_SETTOD_SEC_MAX = KTIME_SEC_MAX - 30LL * 365 * 86400;
constexpr unsigned long USER_HZ = 100;
constexpr unsigned long MAX_JIFFY_OFFSET = 0x3ffffffe;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

// User-visible records of the 32-bit ABI.
struct __kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
struct __kernel_itimerspec {
	__kernel_timespec it_interval;
	__kernel_timespec it_value;
};
struct old_itimerspec32 {
	old_timespec32 it_interval;
	old_timespec32 it_value;
};
struct itimerspec64 {
	timespec64 it_interval;
	timespec64 it_value;
};
struct __kernel_old_timeval {
	s32 tv_sec;
	s32 tv_usec;
};
struct timezone {
	s32 tz_minuteswest;
	s32 tz_dsttime;
};
static_assert(sizeof(__kernel_timespec) == 16 && sizeof(old_timespec32) == 8);
static_assert(sizeof(__kernel_itimerspec) == 32 && sizeof(old_itimerspec32) == 16);
static_assert(sizeof(__kernel_old_timeval) == 8 && sizeof(timezone) == 8);

// A calendar date as time64_to_tm fills it.
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;  // 0..11
	int tm_year; // years since 1900
	int tm_wday; // 0 = Sunday
	int tm_yday; // 0..365
};

extern timezone sys_tz;

// Seconds since 1970-01-01 00:00:00 of a proleptic Gregorian date.
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec);
void time64_to_tm(time64_t totalsecs, int offset, tm *result);

void set_normalized_timespec64(timespec64 *ts, time64_t sec, s64 nsec);
timespec64 ns_to_timespec64(s64 nsec);
__kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);
timespec64 timespec_add_saturating(timespec64 lhs, timespec64 rhs);
inline s64 timespec64_to_ns(const timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}
inline bool timespec64_valid(const timespec64 *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}
inline bool timespec64_valid_settod(const timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < TIME_SETTOD_SEC_MAX;
}
inline int timespec64_compare(const timespec64 *a, const timespec64 *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	return a->tv_nsec < b->tv_nsec ? -1 : a->tv_nsec > b->tv_nsec;
}
inline timespec64 timespec64_add(timespec64 a, timespec64 b)
{
	timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, (s64)a.tv_nsec + b.tv_nsec);
	return r;
}
inline timespec64 timespec64_sub(timespec64 a, timespec64 b)
{
	timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, (s64)a.tv_nsec - b.tv_nsec);
	return r;
}

unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
unsigned long __msecs_to_jiffies(unsigned int m);
unsigned long __usecs_to_jiffies(unsigned int u);
inline unsigned long msecs_to_jiffies(unsigned int m) { return __msecs_to_jiffies(m); }
inline unsigned long usecs_to_jiffies(unsigned int u) { return __usecs_to_jiffies(u); }
unsigned long timespec64_to_jiffies(const timespec64 *ts);
void jiffies_to_timespec64(unsigned long j, timespec64 *ts);
unsigned long jiffies_to_clock_t(unsigned long j);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 jiffies_64_to_clock_t(u64 j);
u64 jiffies64_to_nsecs(u64 j);
u64 jiffies64_to_msecs(u64 j);
u64 nsecs_to_jiffies64(u64 n);
unsigned long nsecs_to_jiffies(u64 n);
u64 time_ns_to_user_ticks(u64 n);

// User copies: 0 or -EFAULT.
int get_timespec64(timespec64 *ts, const __kernel_timespec *uts);
int put_timespec64(const timespec64 *ts, __kernel_timespec *uts);
int get_old_timespec32(timespec64 *ts, const void *uts);
int put_old_timespec32(const timespec64 *ts, void *uts);
int get_itimerspec64(itimerspec64 *it, const __kernel_itimerspec *uit);
int put_itimerspec64(const itimerspec64 *it, __kernel_itimerspec *uit);
int get_old_itimerspec32(itimerspec64 *its, const old_itimerspec32 *uits);
int put_old_itimerspec32(const itimerspec64 *its, old_itimerspec32 *uits);
} // namespace vorix
