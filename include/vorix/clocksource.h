// Clock sources: free-running counters the timekeeping core reads between
// ticks, each with its conversion factors, limits and a rating; the best
// one (or the one named on the command line) is current.
#pragma once
#include <vorix/list.h>
#include <vorix/types.h>

namespace vorix {
struct module;

struct clocksource {
	u64 (*read)(clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 max_adjust;
	u32 error_margin;
	u64 max_cycles;
	const char *name;
	list_head list;
	int rating;
	u32 id;
	u32 vdso_read_mode;
	unsigned long flags;
	int (*enable)(clocksource *cs);
	void (*disable)(clocksource *cs);
	void (*suspend)(clocksource *cs);
	void (*resume)(clocksource *cs);
	void (*on_unstable)(clocksource *cs);
	void (*tick_stable)(clocksource *cs);
	list_head watchdog_link;
	u64 cs_last;
	u64 wd_last;
	module *owner;
};

constexpr unsigned long CLOCK_SOURCE_IS_CONTINUOUS = 0x01;
constexpr unsigned long CLOCK_SOURCE_MUST_VERIFY = 0x02;
constexpr unsigned long CLOCK_SOURCE_WATCHDOG = 0x10;
constexpr unsigned long CLOCK_SOURCE_VALID_FOR_HRES = 0x20;
constexpr unsigned long CLOCK_SOURCE_UNSTABLE = 0x40;
constexpr unsigned long CLOCK_SOURCE_SUSPEND_NONSTOP = 0x80;
constexpr unsigned long CLOCK_SOURCE_RESELECT = 0x100;
constexpr unsigned long CLOCK_SOURCE_VERIFY_PERCPU = 0x200;

inline constexpr u64 CLOCKSOURCE_MASK(unsigned int bits)
{
	return bits < 64 ? (1ull << bits) - 1 : ~0ull;
}

inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift) { return (s64)((cycles * mult) >> shift); }

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_max_idle_ns(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles);
void __clocksource_update_freq_scale(clocksource *cs, u32 scale, u32 freq);
int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq);
inline int clocksource_register_hz(clocksource *cs, u32 hz) { return __clocksource_register_scale(cs, 1, hz); }
inline int clocksource_register_khz(clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}
int clocksource_unregister(clocksource *cs);
int clocksource_unbind(clocksource *cs);
void clocksource_change_rating(clocksource *cs, int rating);
void clocksource_select_best(bool skip_current);
// Installs the best clock source once start-up has reached the file
// system level (before that the tick-based clock stays).
int clocksource_done_booting();
int clocksource_register_refined_jiffies(unsigned long counter_hz);
// The administrator's choice, as "clocksource=" gives it; null or an empty
// name clears it. Selection runs.
int clocksource_set_override(const char *name);
clocksource *clocksource_current_get();

extern clocksource jiffies_clocksource;
clocksource *clocksource_default_clock();
} // namespace vorix
