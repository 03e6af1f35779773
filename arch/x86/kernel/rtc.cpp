// The CMOS port pair and the battery-backed clock behind it: single
// register accesses serialised across CPUs, and the wall-clock read and
// write that timekeeping uses at start-up and when NTP keeps it in step.
#include <asm/io.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/mc146818rtc.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/time64.h>
#include <vorix/timekeeping.h>

namespace vorix {
volatile u32 cmos_lock;

namespace {
// Index and data must never interleave with another CPU's or an NMI's
// access: the NMI path reads the holder's index from the lock word.
void lock_cmos(u8 reg)
{
	u32 want = ((smp_processor_id() + 1) << 8) | reg;
	for (;;) {
		while (__atomic_load_n(&cmos_lock, __ATOMIC_RELAXED))
			__builtin_ia32_pause();
		u32 expected = 0;
		if (__atomic_compare_exchange_n(&cmos_lock, &expected, want, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
	}
}
void unlock_cmos() { __atomic_store_n(&cmos_lock, 0, __ATOMIC_RELEASE); }
} // namespace

u8 rtc_cmos_read(u8 reg)
{
	unsigned long flags;
	local_irq_save(flags);
	lock_cmos(reg);
	outb(reg, RTC_PORT_INDEX);
	u8 val = inb(RTC_PORT_DATA);
	unlock_cmos();
	local_irq_restore(flags);
	return val;
}

void rtc_cmos_write(u8 val, u8 reg)
{
	unsigned long flags;
	local_irq_save(flags);
	lock_cmos(reg);
	outb(reg, RTC_PORT_INDEX);
	outb(val, RTC_PORT_DATA);
	unlock_cmos();
	local_irq_restore(flags);
}

void cmos_clock_read(timespec64 *now)
{
	rtc_time tm = {};
	if (mc146818_get_time(&tm, 1000)) {
		pr_err("Unable to read current time from RTC\n");
		now->tv_sec = now->tv_nsec = 0;
		return;
	}
	now->tv_sec = rtc_tm_to_time64(&tm);
	now->tv_nsec = 0;
}

int mach_set_cmos_time(const timespec64 *now)
{
	rtc_time tm;
	rtc_time64_to_tm(now->tv_sec, &tm);
	if (rtc_valid_tm(&tm) != 0) {
		pr_err("%s: Invalid RTC value: write of %llx to RTC failed\n", "mach_set_cmos_time",
		       (unsigned long long)now->tv_sec);
		return -EINVAL;
	}
	int retval = mc146818_set_time(&tm);
	if (retval)
		pr_err("%s: RTC write failed with error %d\n", "mach_set_cmos_time", retval);
	return retval;
}

void (*wallclock_read)(timespec64 *now) = cmos_clock_read;
int (*wallclock_write)(const timespec64 *now) = mach_set_cmos_time;

void persistent_clock_read(timespec64 *ts) { wallclock_read(ts); }
int persistent_clock_write(timespec64 now) { return wallclock_write(&now); }
} // namespace vorix
