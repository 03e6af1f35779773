// The old wall-clock system calls: time, stime, gettimeofday,
// settimeofday and the 32-bit-time form of adjtimex.
#include <vorix/errno.h>
#include <vorix/string.h>
#include <vorix/time64.h>
#include <vorix/time_syscalls.h>
#include <vorix/timekeeping.h>
#include <vorix/timex.h>
#include <vorix/uaccess.h>

namespace vorix {
// The security modules answer when they exist; until then setting the
// clock is not refused on their account.
int security_check_settime(const timespec64 *ts, const timezone *tz) __attribute__((weak));

namespace {
bool tz_set_once;

int check_settime(const timespec64 *ts, const timezone *tz)
{
	return &security_check_settime ? security_check_settime(ts, tz) : 0;
}
} // namespace

int settimeofday_common(const timespec64 *tv, const timezone *tz)
{
	if (tv && !timespec64_valid_settod(tv))
		return -EINVAL;
	int error = check_settime(tv, tz);
	if (error)
		return error;
	if (tz) {
		// More than 15 hours either way is no time zone.
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		if (!tz_set_once) {
			tz_set_once = true;
			// The first zone set without a time: the hardware clock keeps
			// local time, and the wall clock moves by the zone.
			if (!tv)
				timekeeping_apply_rtc_local_offset();
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}

long sys_time32(s32 *tloc)
{
	s32 i = (s32)ktime_get_real_seconds();
	if (tloc && copy_to_user(tloc, &i, sizeof(i)))
		return -EFAULT;
	return i;
}

long sys_stime32(const s32 *tptr)
{
	s32 secs;
	if (copy_from_user(&secs, tptr, sizeof(secs)))
		return -EFAULT;
	timespec64 tv = {secs, 0};
	int err = check_settime(&tv, nullptr);
	if (err)
		return err;
	return do_settimeofday64(&tv);
}

long sys_gettimeofday(__kernel_old_timeval *tv, timezone *tz)
{
	if (tv) {
		timespec64 ts;
		ktime_get_real_ts64(&ts);
		__kernel_old_timeval v = {(s32)ts.tv_sec, (s32)(ts.tv_nsec / 1000)};
		if (copy_to_user(tv, &v, sizeof(v)))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

long sys_settimeofday(const __kernel_old_timeval *tv, const timezone *tz)
{
	timespec64 new_ts;
	timezone new_tz;
	if (tv) {
		__kernel_old_timeval v;
		if (copy_from_user(&v, tv, sizeof(v)))
			return -EFAULT;
		if ((u32)v.tv_usec >= 1000000u)
			return -EINVAL;
		new_ts = {v.tv_sec, (long)v.tv_usec * 1000};
	}
	if (tz && copy_from_user(&new_tz, tz, sizeof(new_tz)))
		return -EFAULT;
	return settimeofday_common(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

int old_timex32_get(__kernel_timex *txc, const old_timex32 *utp)
{
	old_timex32 tx32;
	memset(txc, 0, sizeof(*txc));
	if (copy_from_user(&tx32, utp, sizeof(tx32)))
		return -EFAULT;
	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time_sec;
	txc->time.tv_usec = tx32.time_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	return 0;
}

int old_timex32_put(old_timex32 *utp, const __kernel_timex *txc)
{
	old_timex32 tx32;
	memset(&tx32, 0, sizeof(tx32));
	tx32.modes = txc->modes;
	tx32.offset = (s32)txc->offset;
	tx32.freq = (s32)txc->freq;
	tx32.maxerror = (s32)txc->maxerror;
	tx32.esterror = (s32)txc->esterror;
	tx32.status = txc->status;
	tx32.constant = (s32)txc->constant;
	tx32.precision = (s32)txc->precision;
	tx32.tolerance = (s32)txc->tolerance;
	tx32.time_sec = (s32)txc->time.tv_sec;
	tx32.time_usec = (s32)txc->time.tv_usec;
	tx32.tick = (s32)txc->tick;
	tx32.ppsfreq = (s32)txc->ppsfreq;
	tx32.jitter = (s32)txc->jitter;
	tx32.shift = txc->shift;
	tx32.stabil = (s32)txc->stabil;
	tx32.jitcnt = (s32)txc->jitcnt;
	tx32.calcnt = (s32)txc->calcnt;
	tx32.errcnt = (s32)txc->errcnt;
	tx32.stbcnt = (s32)txc->stbcnt;
	tx32.tai = txc->tai;
	return copy_to_user(utp, &tx32, sizeof(tx32)) ? -EFAULT : 0;
}

long sys_adjtimex_time32(old_timex32 *utp)
{
	__kernel_timex txc;
	int err = old_timex32_get(&txc, utp);
	if (err)
		return err;
	int ret = ntp_adjtimex(&txc);
	err = old_timex32_put(utp, &txc);
	return err ? err : ret;
}
} // namespace vorix
