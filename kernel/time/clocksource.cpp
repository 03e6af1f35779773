// The clock-source list: conversion factors and limits from a counter's
// frequency, the list ordered by rating, and the choice of the current
// clock (the best, or the one the administrator names), which the
// timekeeping core installs.
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/clocksource.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/time64.h>
#include <vorix/timekeeping.h>

namespace vorix {
namespace {
LIST_HEAD(clocksource_list);
// Guards the list, the current clock and the override. Selection also
// runs the clock switch, which until stopping the other CPUs exists runs
// right here with interrupts off.
DEFINE_SPINLOCK(clocksource_lock);
clocksource *clocksource_current;
clocksource *clocksource_for_suspend;
char clocksource_override_name[32];
bool clocksource_boot_done;

constexpr u32 WATCHDOG_MAX_SKEW_MIN = 250000; // ns: smallest sensible margin
constexpr u32 MAX_UPDATE_LENGTH = 600;	     // seconds of conversion range for wide counters

clocksource *entry_of(list_head *l) { return list_entry(l, clocksource, list); }

void enqueue(clocksource *cs)
{
	list_head *at = &clocksource_list;
	list_head *pos;
	// After every entry of an equal or better rating.
	list_for_each(pos, &clocksource_list) {
		if (entry_of(pos)->rating < cs->rating)
			break;
		at = pos;
	}
	list_add(&cs->list, at);
}

bool in_list(clocksource *cs)
{
	list_head *pos;
	list_for_each(pos, &clocksource_list)
		if (entry_of(pos) == cs)
			return true;
	return false;
}

void select_suspend_locked(clocksource *exclude)
{
	clocksource *best = nullptr;
	list_head *pos;
	list_for_each(pos, &clocksource_list) {
		clocksource *cs = entry_of(pos);
		if (cs == exclude || !(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
			continue;
		if (cs->suspend || cs->resume)
			pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n",
				cs->name);
		if (!best || cs->rating > best->rating)
			best = cs;
	}
	clocksource_for_suspend = best;
}

// The tick runs periodically until tickless operation exists, so every
// clock source qualifies; the high-resolution test is kept for then.
bool tick_oneshot_mode_active() { return false; }

void select_locked(bool skip_current)
{
	if (!clocksource_boot_done || list_empty(&clocksource_list))
		return;
	bool oneshot = tick_oneshot_mode_active();
	clocksource *best = nullptr;
	list_head *pos;
	list_for_each(pos, &clocksource_list) {
		clocksource *cs = entry_of(pos);
		if (skip_current && cs == clocksource_current)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		best = cs;
		break;
	}
	if (clocksource_override_name[0]) {
		list_for_each(pos, &clocksource_list) {
			clocksource *cs = entry_of(pos);
			if (skip_current && cs == clocksource_current)
				continue;
			if (strcmp(cs->name, clocksource_override_name))
				continue;
			if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && oneshot) {
				if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					clocksource_override_name[0] = 0;
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}
	if (best && best != clocksource_current && !timekeeping_change_clocksource(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		clocksource_current = best;
	}
}

int clocksource_setup(char *str)
{
	clocksource_set_override(str);
	return 1;
}
__setup("clocksource=", clocksource_setup);

int boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return clocksource_setup((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return clocksource_setup(str);
}
__setup("clock=", boot_override_clock);

u64 jiffies_counter_read(clocksource *) { return (u32)jiffies; }
} // namespace

clocksource jiffies_clocksource = {
	.read = jiffies_counter_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = (u32)(NSEC_PER_MSEC << 8),
	.shift = 8,
	.error_margin = 32000000,
	.max_cycles = 10,
	.name = "jiffies",
	.rating = 1,
};

clocksource *clocksource_default_clock() { return &jiffies_clocksource; }

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	// The largest shift whose multiplier keeps maxsec worth of cycles
	// from overflowing 64 bits.
	u64 tmp = ((u64)maxsec * from) >> 32;
	u32 sftacc = 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

u64 clocks_max_idle_ns(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles)
{
	// The slowest the multiplier may get still has to convert without
	// overflow, so the bound is taken at mult + maxadj.
	u64 max = div64_u64(~0ull, (u64)mult + maxadj);
	if (max > mask)
		max = mask;
	u64 ns = clocksource_cyc2ns(max, mult - maxadj, shift);
	if (max_cycles)
		*max_cycles = max;
	return ns >> 1;
}

namespace {
u32 max_adjustment(const clocksource *cs) { return (u32)div_u64((u64)cs->mult * 11, 100); }
} // namespace

void __clocksource_update_freq_scale(clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = div_u64(div_u64(cs->mask, freq), scale);
		if (!sec)
			sec = 1;
		else if (sec > MAX_UPDATE_LENGTH && cs->mask > UINT32_MAX)
			sec = MAX_UPDATE_LENGTH;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale, (u32)(sec * scale));
	}
	if (scale && freq && !cs->error_margin) {
		cs->error_margin = (u32)div64_u64(NSEC_PER_SEC, (u64)scale * freq);
		if (cs->error_margin < WATCHDOG_MAX_SKEW_MIN)
			cs->error_margin = WATCHDOG_MAX_SKEW_MIN;
	} else if (!cs->error_margin) {
		cs->error_margin = 31250000;
	}
	WARN_ONCE(cs->error_margin < WATCHDOG_MAX_SKEW_MIN,
		  "timekeeping: Clocksource %s margin %u below %u\n", cs->name, cs->error_margin,
		  WATCHDOG_MAX_SKEW_MIN);

	cs->max_adjust = max_adjustment(cs);
	while (freq && ((cs->mult + cs->max_adjust < cs->mult) || (cs->mult - cs->max_adjust > cs->mult))) {
		cs->mult >>= 1;
		cs->shift--;
		cs->max_adjust = max_adjustment(cs);
	}
	WARN_ONCE(cs->mult + cs->max_adjust < cs->mult,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_max_idle_ns(cs->mult, cs->shift, cs->max_adjust, cs->mask, &cs->max_cycles);
	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		(unsigned long long)cs->mask, (unsigned long long)cs->max_cycles, (long long)cs->max_idle_ns);
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	if (WARN_ON_ONCE(cs->id >= 2))
		cs->id = 0;
	if (cs->vdso_read_mode > 3) {
		pr_warn("clocksource: clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, (int)cs->vdso_read_mode);
		cs->vdso_read_mode = 0;
	}
	__clocksource_update_freq_scale(cs, scale, freq);

	unsigned long flags;
	spin_lock_irqsave(&clocksource_lock, flags);
	enqueue(cs);
	// Nothing watches clock sources yet: a continuous one that asks to be
	// verified stays short of high-resolution use until something does.
	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY)
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
	else if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	select_locked(false);
	select_suspend_locked(nullptr);
	spin_unlock_irqrestore(&clocksource_lock, flags);
	return 0;
}

int clocksource_unbind(clocksource *cs)
{
	unsigned long flags;
	spin_lock_irqsave(&clocksource_lock, flags);
	if (!in_list(cs)) {
		spin_unlock_irqrestore(&clocksource_lock, flags);
		return 0;
	}
	if (cs == clocksource_current) {
		select_locked(true);
		if (cs == clocksource_current) {
			spin_unlock_irqrestore(&clocksource_lock, flags);
			return -EBUSY;
		}
	}
	if (cs == clocksource_for_suspend)
		select_suspend_locked(cs);
	list_del_init(&cs->list);
	spin_unlock_irqrestore(&clocksource_lock, flags);
	return 0;
}

int clocksource_unregister(clocksource *cs) { return clocksource_unbind(cs); }

void clocksource_change_rating(clocksource *cs, int rating)
{
	unsigned long flags;
	spin_lock_irqsave(&clocksource_lock, flags);
	list_del(&cs->list);
	cs->rating = rating;
	enqueue(cs);
	select_locked(false);
	select_suspend_locked(nullptr);
	spin_unlock_irqrestore(&clocksource_lock, flags);
}

void clocksource_select_best(bool skip_current)
{
	unsigned long flags;
	spin_lock_irqsave(&clocksource_lock, flags);
	select_locked(skip_current);
	spin_unlock_irqrestore(&clocksource_lock, flags);
}

int clocksource_set_override(const char *name)
{
	size_t len = name ? strlen(name) : 0;
	if (len && name[len - 1] == '\n')
		len--;
	if (len >= sizeof(clocksource_override_name))
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&clocksource_lock, flags);
	memcpy(clocksource_override_name, name, len);
	clocksource_override_name[len] = 0;
	select_locked(false);
	spin_unlock_irqrestore(&clocksource_lock, flags);
	return 0;
}

clocksource *clocksource_current_get() { return clocksource_current; }

int clocksource_done_booting()
{
	unsigned long flags;
	spin_lock_irqsave(&clocksource_lock, flags);
	clocksource_current = clocksource_default_clock();
	clocksource_boot_done = true;
	select_locked(false);
	spin_unlock_irqrestore(&clocksource_lock, flags);
	return 0;
}
fs_initcall(clocksource_done_booting);

int clocksource_register_refined_jiffies(unsigned long counter_hz)
{
	static clocksource refined_jiffies;
	refined_jiffies = jiffies_clocksource;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;
	INIT_LIST_HEAD(&refined_jiffies.list);
	// The tick's true length from the legacy timer's input rate.
	u64 cycles_per_tick = (counter_hz + 500) / 1000;
	u64 shift_hz = ((u64)counter_hz << 8) + cycles_per_tick / 2;
	shift_hz = div64_u64(shift_hz, cycles_per_tick);
	u64 nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick = div64_u64(nsec_per_tick, shift_hz);
	refined_jiffies.mult = (u32)(nsec_per_tick << 8);
	return __clocksource_register_scale(&refined_jiffies, 1, 0);
}

int init_jiffies_clocksource()
{
	return __clocksource_register_scale(&jiffies_clocksource, 1, 0);
}
core_initcall(init_jiffies_clocksource);
} // namespace vorix
