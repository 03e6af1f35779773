// The time-stamp counter as a clock: the frequencies start-up calibration
// found, the clock sources "tsc-early" and "tsc", and marking it unusable.
#include <asm/cpufeature.h>
#include <asm/cpuinfo.h>
#include <asm/tsc.h>
#include <vorix/clocksource.h>
#include <vorix/delay.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>

namespace vorix {
u32 tsc_khz;
u32 cpu_khz;
u32 tsc_early_khz;
int tsc_marked_unstable;
bool tsc_known_freq;

namespace {
bool tsc_reliable_flag;

u64 read_tsc(clocksource *) { return rdtsc(); }

clocksource clocksource_tsc_early = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.error_margin = 32 * 1000000,
	.name = "tsc-early",
	.rating = 299,
	.vdso_read_mode = 1,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY,
};

clocksource clocksource_tsc = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "tsc",
	.rating = 300,
	.vdso_read_mode = 1,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_MUST_VERIFY |
		 CLOCK_SOURCE_VERIFY_PERCPU,
};

bool early_registered;

int tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_reliable_flag = true;
	if (!strcmp(str, "unstable"))
		mark_tsc_unstable("boot parameter");
	return 1;
}
__setup("tsc=", tsc_setup);

int notsc_setup(char *)
{
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("notsc", notsc_setup);

int tsc_early_khz_setup(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v))
		tsc_early_khz = v;
	return 1;
}
early_param("tsc_early_khz", tsc_early_khz_setup);

long read_tsc_for_delay() { return (long)(u32)rdtsc(); }

// One tick's worth of delay-loop rounds: the delay loop runs on the TSC.
unsigned long tsc_loops_per_jiffy() { return tsc_khz ? (unsigned long)tsc_khz * 1000 / HZ : 0; }

void enable_tsc_clock()
{
	loops_per_jiffy = tsc_loops_per_jiffy();
	calibrate_value_known = tsc_loops_per_jiffy;
	use_tsc_delay();
	// The delay loop now counts TSC cycles: the direct measurement reads it.
	calibrate_timer_read = read_tsc_for_delay;
	freq_src.tsc_khz = tsc_khz;
	freq_src.ticks = get_jiffies_64;
}
} // namespace

int check_tsc_unstable() { return tsc_marked_unstable; }

void mark_tsc_unstable(const char *reason)
{
	if (tsc_marked_unstable)
		return;
	tsc_marked_unstable = 1;
	pr_info("tsc: Marking TSC unstable due to %s\n", reason);
	clocksource_tsc_early.flags |= CLOCK_SOURCE_UNSTABLE;
	clocksource_tsc.flags |= CLOCK_SOURCE_UNSTABLE;
	if (early_registered)
		clocksource_change_rating(&clocksource_tsc_early, 0);
}

void tsc_start_early()
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_marked_unstable)
		return;
	if (!tsc_determine_frequencies(true))
		return;
	enable_tsc_clock();
}

void tsc_start_late()
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (!tsc_khz) {
		if (!tsc_determine_frequencies(false)) {
			mark_tsc_unstable("could not calculate TSC khz");
			return;
		}
		enable_tsc_clock();
	}
	if (tsc_marked_unstable)
		return;
	// Nothing checks it against another clock yet: a TSC that is not
	// known reliable still registers, flagged for checking.
	if (tsc_reliable_flag) {
		clocksource_tsc_early.flags &= ~CLOCK_SOURCE_MUST_VERIFY;
		clocksource_tsc.flags &= ~CLOCK_SOURCE_MUST_VERIFY;
	}
	clocksource_register_khz(&clocksource_tsc_early, tsc_khz);
	early_registered = true;
}

namespace {
// At device start-up: a frequency the processor reported is final; a
// measured one is refined against a reference timer over a second first.
int tsc_register_clocksource()
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || !tsc_khz || !early_registered)
		return 0;
	if (tsc_marked_unstable) {
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}
	if (boot_cpu_has(X86_FEATURE_NONSTOP_TSC_S3))
		clocksource_tsc.flags |= CLOCK_SOURCE_SUSPEND_NONSTOP;
	if (tsc_known_freq) {
		clocksource_register_khz(&clocksource_tsc, tsc_khz);
		clocksource_unregister(&clocksource_tsc_early);
	}
	return 0;
}
device_initcall(tsc_register_clocksource);
} // namespace
} // namespace vorix
