// The old wall-clock system calls and the 32-bit-time tuning record.
#pragma once
#include <vorix/time64.h>
#include <vorix/timex.h>

namespace vorix {
struct old_timex32 {
	u32 modes;
	s32 offset;
	s32 freq;
	s32 maxerror;
	s32 esterror;
	s32 status;
	s32 constant;
	s32 precision;
	s32 tolerance;
	s32 time_sec;
	s32 time_usec;
	s32 tick;
	s32 ppsfreq;
	s32 jitter;
	s32 shift;
	s32 stabil;
	s32 jitcnt;
	s32 calcnt;
	s32 errcnt;
	s32 stbcnt;
	s32 tai;
	s32 reserved[11];
};
static_assert(sizeof(old_timex32) == 128 && __builtin_offsetof(old_timex32, tai) == 80);

// Sets the clock and/or the time zone once both passed their checks.
int settimeofday_common(const timespec64 *tv, const timezone *tz);
int old_timex32_get(__kernel_timex *txc, const old_timex32 *utp);
int old_timex32_put(old_timex32 *utp, const __kernel_timex *txc);

long sys_time32(s32 *tloc);
long sys_stime32(const s32 *tptr);
long sys_gettimeofday(__kernel_old_timeval *tv, timezone *tz);
long sys_settimeofday(const __kernel_old_timeval *tv, const timezone *tz);
long sys_adjtimex_time32(old_timex32 *utp);
} // namespace vorix
