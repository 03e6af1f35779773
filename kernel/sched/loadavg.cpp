// Load averages: the damping arithmetic, the per-CPU folds and the global
// update (see loadavg.h for the scheme).
//
// avenrun and calc_load_update are written only by the CPU running the
// global tick and read without locks. The total and the side accumulators
// are atomic. The accumulator index is published after calc_load_update
// (release) and read before it (acquire), so a folding CPU that sees the
// new index also sees the new window.
#include "loadavg.h"
#include <vorix/compiler.h>
#include <vorix/jiffies.h>

namespace vorix {
unsigned long avenrun[3];
unsigned long calc_load_update;

static long calc_load_tasks;
static long calc_load_nohz[2];
static int calc_load_idx;

static inline bool time_before_ul(unsigned long a, unsigned long b) { return (long)(a - b) < 0; }

void sched_read_load_averages(unsigned long *out, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		out[i] = (__atomic_load_n(&avenrun[i], __ATOMIC_RELAXED) + offset) << shift;
}

unsigned long loadavg_calc(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);
	// Round up while rising, so a steady load is reached, not approached.
	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

// exp^n in 11-bit fixed point, by squaring.
static unsigned long fixed_power(unsigned long base, unsigned int n)
{
	unsigned long result = FIXED_1;
	while (n) {
		if (n & 1)
			result = (result * base + FIXED_1 / 2) >> FSHIFT;
		n >>= 1;
		base = (base * base + FIXED_1 / 2) >> FSHIFT;
	}
	return result;
}

unsigned long loadavg_calc_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n)
{
	return loadavg_calc(load, fixed_power(exp, n), active);
}

long loadavg_fold_count(loadavg_cpu *c, long active)
{
	long delta = active - c->folded;
	c->folded = active;
	return delta;
}

void loadavg_add_active(long delta)
{
	if (delta)
		__atomic_fetch_add(&calc_load_tasks, delta, __ATOMIC_SEQ_CST);
}

void loadavg_tick_count(loadavg_cpu *c, long active)
{
	if (time_before_ul(jiffies, c->next_sample))
		return;
	loadavg_add_active(loadavg_fold_count(c, active));
	c->next_sample += LOAD_FREQ;
}

static int nohz_write_index()
{
	int idx = __atomic_load_n(&calc_load_idx, __ATOMIC_ACQUIRE);
	// Once the window has opened its fold may already have read this
	// window's accumulator: write into the next one.
	if (!time_before_ul(jiffies, READ_ONCE(calc_load_update)))
		idx++;
	return idx & 1;
}

void loadavg_nohz_enter_count(loadavg_cpu *c, long active)
{
	long delta = loadavg_fold_count(c, active);
	if (delta)
		__atomic_fetch_add(&calc_load_nohz[nohz_write_index()], delta, __ATOMIC_SEQ_CST);
}

void loadavg_nohz_exit_sync_cpu(loadavg_cpu *c)
{
	c->next_sample = READ_ONCE(calc_load_update);
	if (time_before_ul(jiffies, c->next_sample))
		return;
	// Woken inside the fold delay: this window already has our count
	// through the accumulator.
	if (time_before_ul(jiffies, c->next_sample + 10))
		c->next_sample += LOAD_FREQ;
}

void loadavg_global_update()
{
	unsigned long sample = READ_ONCE(calc_load_update);
	if (time_before_ul(jiffies, sample + 10))
		return;

	int idx = __atomic_load_n(&calc_load_idx, __ATOMIC_RELAXED) & 1;
	if (__atomic_load_n(&calc_load_nohz[idx], __ATOMIC_RELAXED))
		loadavg_add_active(__atomic_exchange_n(&calc_load_nohz[idx], 0, __ATOMIC_SEQ_CST));

	long total = __atomic_load_n(&calc_load_tasks, __ATOMIC_RELAXED);
	unsigned long active = total > 0 ? (unsigned long)total * FIXED_1 : 0;
	avenrun[0] = loadavg_calc(avenrun[0], EXP_1, active);
	avenrun[1] = loadavg_calc(avenrun[1], EXP_5, active);
	avenrun[2] = loadavg_calc(avenrun[2], EXP_15, active);
	sample += LOAD_FREQ;

	// Windows missed while every CPU slept are applied in one step each.
	if (!time_before_ul(jiffies, sample + 10)) {
		unsigned int n = 1 + (unsigned int)((jiffies - sample - 10) / LOAD_FREQ);
		avenrun[0] = loadavg_calc_n(avenrun[0], EXP_1, active, n);
		avenrun[1] = loadavg_calc_n(avenrun[1], EXP_5, active, n);
		avenrun[2] = loadavg_calc_n(avenrun[2], EXP_15, active, n);
		sample += n * LOAD_FREQ;
	}
	WRITE_ONCE(calc_load_update, sample);
	__atomic_fetch_add(&calc_load_idx, 1, __ATOMIC_RELEASE);
}
} // namespace vorix
