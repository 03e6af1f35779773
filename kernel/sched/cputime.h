// CPU time accounting: per-CPU counters sampled at the tick, and the
// rescaling of a task's sampled user/system split onto its precise run time.
#pragma once
#include <vorix/percpu.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_CPUTIME_STATS,
};

struct cpu_time_stats {
	u64 cpustat[NR_CPUTIME_STATS];
};
DECLARE_PER_CPU(cpu_time_stats, cpu_time_stats);

// The last split reported; reports never go backwards from it.
struct cputime_prev {
	u64 utime;
	u64 stime;
	spinlock_t lock;
};

struct cputime_sample {
	u64 rtime; // precise run time
	u64 utime; // sampled
	u64 stime; // sampled
};

void cputime_scale_adjust(const cputime_sample *curr, cputime_prev *prev, u64 *ut, u64 *st);
// The counter a system-time sample belongs to, given the preemption count
// and the hard-interrupt level the caller itself adds (the tick's own).
cpu_usage_stat cputime_system_index(unsigned int preempt_count, unsigned int hardirq_offset);
} // namespace vorix
