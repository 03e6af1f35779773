// Delay-loop calibration: how many delay-loop rounds fit in one tick
// (loops_per_jiffy), once per CPU, and the BogoMIPS figure derived from it.
//
// The first road that applies wins: already calibrated, preset ("lpj="),
// the value from the timer frequency, a value the architecture knows,
// direct measurement against the timer, the converging search against the
// tick. Until a tick exists only the first four can be taken; without any
// of them the start-up value stays.
#include <vorix/delay.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/cpumask.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

namespace vorix {
unsigned long loops_per_jiffy = 1 << 12;
unsigned long preset_lpj;
unsigned long lpj_fine;
unsigned long (*calibrate_jiffies_read)();
long (*calibrate_timer_read)();
unsigned long (*calibrate_value_known)();
void (*calibrate_done)();

namespace {
constexpr int DELAY_CALIBRATION_TICKS = (HZ < 100) ? 1 : HZ / 100;
constexpr int MAX_DIRECT_CALIBRATION_RETRIES = 5;
constexpr int LPS_PREC = 8;

DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
bool printed;

int lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

unsigned long jiffies_now() { return calibrate_jiffies_read(); }

unsigned long calibrate_delay_direct()
{
	if (!calibrate_timer_read || !calibrate_jiffies_read || calibrate_timer_read() < 0)
		return 0;
	unsigned long measured[MAX_DIRECT_CALIBRATION_RETRIES];
	for (int i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
		unsigned long pre_start = 0, start, post_start, pre_end = 0, post_end;
		unsigned long j = jiffies_now();
		while (j == jiffies_now())
			pre_start = calibrate_timer_read();
		start = calibrate_timer_read();
		post_start = calibrate_timer_read();
		j = jiffies_now() + DELAY_CALIBRATION_TICKS;
		while ((long)(jiffies_now() - j) < 0)
			pre_end = calibrate_timer_read();
		post_end = calibrate_timer_read();
		unsigned long tmax = (post_end - pre_start) / DELAY_CALIBRATION_TICKS;
		unsigned long tmin = (pre_end - post_start) / DELAY_CALIBRATION_TICKS;
		if (start >= post_end)
			printk(KERN_NOTICE "calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around start=%lu >=post_end=%lu\n",
			       start, post_end);
		if (start < post_end && pre_start != 0 && pre_end != 0 && (tmax - tmin) < (tmax >> 3))
			measured[i] = tmax;
		else
			measured[i] = 0;
	}
	int good = 0;
	unsigned long sum = 0;
	for (int i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++)
		if (measured[i]) {
			good++;
			sum += measured[i];
		}
	while (good > 1) {
		unsigned long estimate = sum / good, min_i = 0, max_i = 0, mn = ~0ul, mx = 0;
		for (int i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
			if (!measured[i])
				continue;
			if (measured[i] < mn) {
				mn = measured[i];
				min_i = i;
			}
			if (measured[i] > mx) {
				mx = measured[i];
				max_i = i;
			}
		}
		if (mx - mn < estimate / 8)
			return estimate;
		if (mx - estimate < estimate - mn) {
			printk(KERN_NOTICE "calibrate_delay_direct() dropping min bogoMips estimate %lu = %lu\n", min_i, mn);
			measured[min_i] = 0;
			sum -= mn;
		} else {
			printk(KERN_NOTICE "calibrate_delay_direct() dropping max bogoMips estimate %lu = %lu\n", max_i, mx);
			measured[max_i] = 0;
			sum -= mx;
		}
		good--;
	}
	printk(KERN_NOTICE "calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
	       "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

unsigned long calibrate_delay_converge()
{
	unsigned long lpj = 1 << 12, ticks, loopadd, loopadd_base, lpj_base, chop_limit;
	int trials = 0, band = 0, trial_in_band = 0;
	ticks = jiffies_now();
	while (ticks == jiffies_now())
		;
	ticks = jiffies_now();
	do {
		if (++trial_in_band == (1 << band)) {
			++band;
			trial_in_band = 0;
		}
		__delay(lpj * band);
		trials += band;
	} while (ticks == jiffies_now());
	trials -= band;
	loopadd_base = lpj * band;
	lpj_base = lpj * trials;
	for (;;) {
		lpj = lpj_base;
		loopadd = loopadd_base;
		chop_limit = lpj >> LPS_PREC;
		while (loopadd > chop_limit) {
			lpj += loopadd;
			ticks = jiffies_now();
			while (ticks == jiffies_now())
				;
			ticks = jiffies_now();
			__delay(lpj);
			if (jiffies_now() != ticks)
				lpj -= loopadd;
			loopadd >>= 1;
		}
		// Every step kept: the first estimate was far too low.
		if (lpj + loopadd * 2 != lpj_base + loopadd_base * 2)
			return lpj;
		lpj_base = lpj;
		loopadd_base <<= 2;
	}
}
} // namespace

void delay_loop_calibrate()
{
	unsigned long *cpu_lpj = this_cpu_ptr(&cpu_loops_per_jiffy);
	unsigned long lpj = 0;
	if (*cpu_lpj) {
		lpj = *cpu_lpj;
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		lpj = lpj_fine;
		printk(KERN_INFO "Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if (calibrate_value_known && (lpj = calibrate_value_known())) {
	} else if ((lpj = calibrate_delay_direct()) != 0) {
		if (!printed)
			printk(KERN_INFO "Calibrating delay using timer specific routine.. ");
	} else if (calibrate_jiffies_read) {
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	} else {
		// No tick to measure against yet: keep the start-up value.
		return;
	}
	*cpu_lpj = lpj;
	if (!printed)
		printk(KERN_CONT "%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);
	loops_per_jiffy = lpj;
	printed = true;
	if (calibrate_done)
		calibrate_done();
}

#ifdef __VORIX_HOST__
void calibrate_reset_for_test()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(cpu_loops_per_jiffy, cpu) = 0;
	printed = false;
	preset_lpj = lpj_fine = 0;
	loops_per_jiffy = 1 << 12;
}
#endif
} // namespace vorix
