// CPU time accounting: per-CPU counters sampled at the tick, and the
// rescaling of a task's sampled user/system split onto its precise run time.
#pragma once
#include <vorix/percpu.h>
#include <vorix/sched_entity.h>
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


struct cputime_sample {
	u64 rtime; // precise run time
	u64 utime; // sampled
	u64 stime; // sampled
};

void cputime_scale_adjust(const cputime_sample *curr, cputime_prev *prev, u64 *ut, u64 *st);
// The counter a system-time sample belongs to, given the preemption count
// and the hard-interrupt level the caller itself adds (the tick's own).
cpu_usage_stat cputime_system_index(unsigned int preempt_count, unsigned int hardirq_offset);

// Kernel only: charging the tick's samples (cputime_task.cpp).
struct task_struct;
void cputime_account_tick(task_struct *p, bool user_tick);
void cputime_account_idle_ticks(unsigned long ticks);
void cputime_account_user(task_struct *p, u64 ns);
void cputime_account_guest(task_struct *p, u64 ns);
void cputime_account_system(task_struct *p, unsigned int hardirq_offset, u64 ns);
void cputime_account_idle(u64 ns);
void task_cputime_adjusted(task_struct *p, u64 *ut, u64 *st);
} // namespace vorix
