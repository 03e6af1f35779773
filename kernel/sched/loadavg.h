// System load averages: exponentially damped averages of the number of
// active tasks (runnable plus uninterruptible), folded every sample window.
//
// Each CPU keeps the active count it last contributed (loadavg_cpu) and
// adds the change to one global total at its tick; the CPU owning the
// global tick folds the total into avenrun once per window, 10 jiffies
// after the window opens so every CPU's tick has folded first. A CPU whose
// tick stops in idle folds into one of two side accumulators instead: the
// one being written belongs to the next window once a window has opened,
// so a late fold never lands in a window already folded.
#pragma once
#include <vorix/types.h>

namespace vorix {
constexpr unsigned int FSHIFT = 11;
constexpr unsigned long FIXED_1 = 1UL << FSHIFT;
constexpr unsigned long LOAD_FREQ = 5001; // 5 s and one tick
constexpr unsigned long EXP_1 = 1884, EXP_5 = 2014, EXP_15 = 2037;

// A CPU's share: the count last folded and its next sample time.
struct loadavg_cpu {
	long folded;
	unsigned long next_sample;
};

extern unsigned long avenrun[3];
// The next window's opening, in jiffies.
extern unsigned long calc_load_update;

void sched_read_load_averages(unsigned long *out, unsigned long offset, int shift);
unsigned long loadavg_calc(unsigned long load, unsigned long exp, unsigned long active);
unsigned long loadavg_calc_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n);

// The per-CPU steps over a CPU's active count (nr_running - adjust +
// nr_uninterruptible); the run-queue entry points wrap these.
long loadavg_fold_count(loadavg_cpu *c, long active);
void loadavg_tick_count(loadavg_cpu *c, long active);
void loadavg_nohz_enter_count(loadavg_cpu *c, long active);
void loadavg_nohz_exit_sync_cpu(loadavg_cpu *c);
void loadavg_add_active(long delta);
void loadavg_global_update();

// Kernel only: the same on run queues (loadavg_rq.cpp).
struct rq;
long loadavg_fold_active(rq *rq, long adjust);
void loadavg_tick(rq *rq);
void loadavg_nohz_enter_fold();
void loadavg_nohz_fold_remote(rq *rq);
void loadavg_nohz_exit_sync();
} // namespace vorix
