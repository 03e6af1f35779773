// In-kernel checks of CPU-time charging on a task record that never runs:
// which per-CPU counter and which task field each kind of time reaches,
// and the rescaled split of the task's precise run time; and the load
// average's fold of a run queue's active count.
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include "cputime.h"
#include "prio.h"
#include "sched.h"

namespace vorix {
namespace {
task_struct acct_task;

u64 stat(cpu_usage_stat i) { return this_cpu_ptr(&cpu_time_stats)->cpustat[i]; }

void samples_reach_their_counters(ktest *t)
{
	memset(&acct_task, 0, sizeof(acct_task));
	task_struct *p = &acct_task;
	p->nice_prio = NICE_TO_PRIO(0);
	unsigned long flags;
	local_irq_save(flags);
	struct {
		int nice;
		bool vcpu;
		bool user;
		cpu_usage_stat counter, second;
	} cases[] = {
		{ 0, false, true, CPUTIME_USER, NR_CPUTIME_STATS },
		{ 5, false, true, CPUTIME_NICE, NR_CPUTIME_STATS },
		{ 0, false, false, CPUTIME_SYSTEM, NR_CPUTIME_STATS },
		{ 0, true, false, CPUTIME_USER, CPUTIME_GUEST },
		{ 3, true, false, CPUTIME_NICE, CPUTIME_GUEST_NICE },
	};
	for (auto &c : cases) {
		p->nice_prio = NICE_TO_PRIO(c.nice);
		p->flags = c.vcpu ? PF_VCPU : 0;
		u64 before = stat(c.counter), before2 = c.second < NR_CPUTIME_STATS ? stat(c.second) : 0;
		u64 ut = p->utime, st = p->stime, gt = p->gtime;
		if (c.user)
			cputime_account_user(p, 1000000);
		else
			cputime_account_system(p, 0, 1000000);
		KTEST_EXPECT(t, stat(c.counter) - before == 1000000);
		if (c.second < NR_CPUTIME_STATS)
			KTEST_EXPECT(t, stat(c.second) - before2 == 1000000);
		bool to_user = c.user || c.vcpu;
		KTEST_EXPECT(t, p->utime - ut == (to_user ? 1000000u : 0u));
		KTEST_EXPECT(t, p->stime - st == (to_user ? 0u : 1000000u));
		KTEST_EXPECT(t, p->gtime - gt == (c.vcpu ? 1000000u : 0u));
	}
	u64 idle = stat(CPUTIME_IDLE) + stat(CPUTIME_IOWAIT);
	cputime_account_idle_ticks(3);
	KTEST_EXPECT(t, stat(CPUTIME_IDLE) + stat(CPUTIME_IOWAIT) - idle == 3000000);
	local_irq_restore(flags);

	// 10 ms of run time sampled as 3 ms user and 1 ms system (the guest
	// cases above add to utime): the report splits the precise time.
	p->utime = 3000000;
	p->stime = 1000000;
	p->se.sum_exec_runtime = 10000000;
	u64 ut, st;
	task_cputime_adjusted(p, &ut, &st);
	KTEST_EXPECT(t, ut == 7500000 && st == 2500000);
	p->se.sum_exec_runtime = 9000000; // never backwards
	task_cputime_adjusted(p, &ut, &st);
	KTEST_EXPECT(t, ut == 7500000 && st == 2500000);
}

void run_queue_active_count(ktest *t)
{
	static rq r;
	memset(&r, 0, sizeof(r));
	r.nr_running = 3;
	r.nr_uninterruptible = 2;
	// The outgoing task of a CPU going offline is not counted.
	KTEST_EXPECT(t, loadavg_fold_active(&r, 1) == 4);
	KTEST_EXPECT(t, loadavg_fold_active(&r, 1) == 0);
	r.nr_uninterruptible = (unsigned int)-1; // a sleeper woke elsewhere
	KTEST_EXPECT(t, loadavg_fold_active(&r, 0) == -2);
}
} // namespace

KTEST_SUITE(sched_account, { "run_queue_active_count", run_queue_active_count },
	    { "samples_reach_their_counters", samples_reach_their_counters });
} // namespace vorix
