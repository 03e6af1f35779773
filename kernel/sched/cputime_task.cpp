// Charging the tick's samples: one tick's nanoseconds, less the time a
// hypervisor stole, go to the running task as user, system or guest time
// and to this CPU's counters; idle ticks go to idle or I/O wait.
//
// Runs on the CPU being charged, from its tick or the scheduler, with
// interrupts off; the counters are that CPU's own.
//
// Not here: the process-wide totals and CPU timers, the cgroup and cpuacct
// statistics and the accounting integrals, which wait for processes and
// control groups.
#include "cputime.h"
#include "prio.h"
#include "sched.h"
#include <asm/paravirt.h>
#include <vorix/preempt.h>

namespace vorix {
namespace {
constexpr u64 TICK_NSEC = 1000000;

void add_stat(cpu_usage_stat index, u64 ns) { this_cpu_ptr(&cpu_time_stats)->cpustat[index] += ns; }

// Time stolen since the last look (the native clock reports none).
u64 steal_account(u64 maxtime)
{
	rq *r = this_rq();
	u64 steal = pv_steal_clock((int)smp_processor_id()) - r->prev_steal_time;
	if (steal > 0xFFFFFFFFULL)
		steal = 0xFFFFFFFFULL;
	add_stat(CPUTIME_STEAL, steal);
	r->prev_steal_time += steal;
	return steal < maxtime ? steal : maxtime;
}

inline bool task_nice_positive(const task_struct *p) { return p->nice_prio > DEFAULT_PRIO; }

void account_system_index(task_struct *p, u64 ns, cpu_usage_stat index)
{
	p->stime += ns;
	add_stat(index, ns);
}
} // namespace

void cputime_account_user(task_struct *p, u64 ns)
{
	p->utime += ns;
	add_stat(task_nice_positive(p) ? CPUTIME_NICE : CPUTIME_USER, ns);
}

void cputime_account_guest(task_struct *p, u64 ns)
{
	p->utime += ns;
	p->gtime += ns;
	if (task_nice_positive(p)) {
		add_stat(CPUTIME_NICE, ns);
		add_stat(CPUTIME_GUEST_NICE, ns);
	} else {
		add_stat(CPUTIME_USER, ns);
		add_stat(CPUTIME_GUEST, ns);
	}
}

void cputime_account_system(task_struct *p, unsigned int hardirq_offset, u64 ns)
{
	unsigned int count = (unsigned int)preempt_count();
	unsigned int irq = count & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK);
	if ((p->flags & PF_VCPU) && irq - hardirq_offset == 0) {
		cputime_account_guest(p, ns);
		return;
	}
	account_system_index(p, ns, cputime_system_index(count, hardirq_offset));
}

void cputime_account_idle(u64 ns)
{
	add_stat(this_rq()->iowait_sleepers > 0 ? CPUTIME_IOWAIT : CPUTIME_IDLE, ns);
}

void cputime_account_tick(task_struct *p, bool user_tick)
{
	u64 cputime = TICK_NSEC;
	u64 steal = steal_account(~0ULL);
	if (steal >= cputime)
		return;
	cputime -= steal;
	unsigned int irq = (unsigned int)preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK);
	if (user_tick)
		cputime_account_user(p, cputime);
	else if (p != this_rq()->idle || irq != HARDIRQ_OFFSET)
		cputime_account_system(p, HARDIRQ_OFFSET, cputime);
	else
		cputime_account_idle(cputime);
}

void cputime_account_idle_ticks(unsigned long ticks)
{
	u64 cputime = (u64)ticks * TICK_NSEC;
	u64 steal = steal_account(~0ULL);
	if (steal >= cputime)
		return;
	cputime_account_idle(cputime - steal);
}

void task_cputime_adjusted(task_struct *p, u64 *ut, u64 *st)
{
	cputime_sample s = { p->se.sum_exec_runtime, p->utime, p->stime };
	cputime_scale_adjust(&s, &p->prev_cputime, ut, st);
}
} // namespace vorix
