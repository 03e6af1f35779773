// The static clocks' operation tables (real, monotonic, raw, coarse,
// boot-time and TAI) and the clock system calls. CPU-time, alarm and
// clock-device ids get their tables with those clocks.
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/posix-clocks.h>
#include <vorix/time_syscalls.h>
#include <vorix/timekeeping.h>
#include <vorix/uaccess.h>

namespace vorix {
namespace {
int hrtimer_getres(s32, timespec64 *tp)
{
	*tp = {0, (long)hrtimer_resolution};
	return 0;
}
int coarse_getres(s32, timespec64 *tp)
{
	*tp = {0, NSEC_PER_MSEC};
	return 0;
}

int real_set(s32, const timespec64 *tp) { return settimeofday_common(tp, nullptr); }
int real_get(s32, timespec64 *tp)
{
	ktime_get_real_ts64(tp);
	return 0;
}
s64 real_ns(s32) { return ktime_get_real(); }
int real_adj(s32, __kernel_timex *tx) { return ntp_adjtimex(tx); }

int mono_get(s32, timespec64 *tp)
{
	ktime_get_ts64(tp);
	return 0;
}
s64 mono_ns(s32) { return ktime_get(); }

int raw_get(s32, timespec64 *tp)
{
	ktime_get_raw_ts64(tp);
	return 0;
}
int coarse_real_get(s32, timespec64 *tp)
{
	ktime_get_coarse_real_ts64(tp);
	return 0;
}
int coarse_mono_get(s32, timespec64 *tp)
{
	ktime_get_coarse_ts64(tp);
	return 0;
}
int boot_get(s32, timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_boottime());
	return 0;
}
s64 boot_ns(s32) { return ktime_get_boottime(); }
int tai_get(s32, timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_clocktai());
	return 0;
}
s64 tai_ns(s32) { return ktime_get_clocktai(); }

const clockid_ops clock_realtime = {.getres = hrtimer_getres, .settime = real_set, .gettime_ts = real_get,
				    .gettime_ns = real_ns, .adjtime = real_adj};
const clockid_ops clock_monotonic = {.getres = hrtimer_getres, .gettime_ts = mono_get, .gettime_ns = mono_ns};
const clockid_ops clock_monotonic_raw = {.getres = hrtimer_getres, .gettime_ts = raw_get};
const clockid_ops clock_realtime_coarse = {.getres = coarse_getres, .gettime_ts = coarse_real_get};
const clockid_ops clock_monotonic_coarse = {.getres = coarse_getres, .gettime_ts = coarse_mono_get};
const clockid_ops clock_boottime = {.getres = hrtimer_getres, .gettime_ts = boot_get, .gettime_ns = boot_ns};
const clockid_ops clock_tai = {.getres = hrtimer_getres, .gettime_ts = tai_get, .gettime_ns = tai_ns};

const clockid_ops *const static_clocks[12] = {
	&clock_realtime, &clock_monotonic, nullptr, nullptr, &clock_monotonic_raw, &clock_realtime_coarse,
	&clock_monotonic_coarse, &clock_boottime, nullptr, nullptr, nullptr, &clock_tai,
};
} // namespace

const clockid_ops *posix_clock_lookup(s32 which)
{
	// Negative ids name CPU-time clocks and clock devices, whose tables
	// come with them.
	if (which < 0 || which >= 12)
		return nullptr;
	// Clamped against a mispredicted bound.
	u32 idx = (u32)which;
	idx &= -(u32)(idx < 12);
	return static_clocks[idx];
}

namespace {
long clock_set(s32 which, const timespec64 *ts)
{
	const clockid_ops *k = posix_clock_lookup(which);
	if (!k || !k->settime)
		return -EINVAL;
	return k->settime(which, ts);
}
long clock_get(s32 which, timespec64 *ts)
{
	const clockid_ops *k = posix_clock_lookup(which);
	if (!k)
		return -EINVAL;
	return k->gettime_ts(which, ts);
}
} // namespace

long sys_clock_settime(s32 which, const __kernel_timespec *tp)
{
	timespec64 ts;
	if (get_timespec64(&ts, tp))
		return -EFAULT;
	return clock_set(which, &ts);
}

long sys_clock_settime32(s32 which, const old_timespec32 *tp)
{
	timespec64 ts;
	if (get_old_timespec32(&ts, tp))
		return -EFAULT;
	return clock_set(which, &ts);
}

long sys_clock_gettime(s32 which, __kernel_timespec *tp)
{
	timespec64 ts;
	long err = clock_get(which, &ts);
	if (!err && put_timespec64(&ts, tp))
		err = -EFAULT;
	return err;
}

long sys_clock_gettime32(s32 which, old_timespec32 *tp)
{
	timespec64 ts;
	long err = clock_get(which, &ts);
	if (!err && put_old_timespec32(&ts, tp))
		err = -EFAULT;
	return err;
}

long sys_clock_getres(s32 which, __kernel_timespec *tp)
{
	const clockid_ops *k = posix_clock_lookup(which);
	if (!k)
		return -EINVAL;
	timespec64 rtn;
	long err = k->getres(which, &rtn);
	if (!err && tp && put_timespec64(&rtn, tp))
		err = -EFAULT;
	return err;
}

long sys_clock_getres_time32(s32 which, old_timespec32 *tp)
{
	const clockid_ops *k = posix_clock_lookup(which);
	if (!k)
		return -EINVAL;
	timespec64 rtn;
	long err = k->getres(which, &rtn);
	if (!err && tp && put_old_timespec32(&rtn, tp))
		err = -EFAULT;
	return err;
}

namespace {
long clock_adj(s32 which, __kernel_timex *ktx)
{
	const clockid_ops *k = posix_clock_lookup(which);
	if (!k)
		return -EINVAL;
	if (!k->adjtime)
		return -EOPNOTSUPP;
	return k->adjtime(which, ktx);
}
} // namespace

long sys_clock_adjtime(s32 which, __kernel_timex *utx)
{
	__kernel_timex ktx;
	if (copy_from_user(&ktx, utx, sizeof(ktx)))
		return -EFAULT;
	long err = clock_adj(which, &ktx);
	if (err >= 0 && copy_to_user(utx, &ktx, sizeof(ktx)))
		return -EFAULT;
	return err;
}

long sys_clock_adjtime32(s32 which, old_timex32 *utp)
{
	__kernel_timex ktx;
	int err = old_timex32_get(&ktx, utp);
	if (err)
		return err;
	long ret = clock_adj(which, &ktx);
	if (ret >= 0) {
		err = old_timex32_put(utp, &ktx);
		if (err)
			return err;
	}
	return ret;
}
} // namespace vorix
