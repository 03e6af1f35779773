// In-kernel checks of the fair class's slots, driven on a private run queue
// that nothing else schedules: its task clock advances by hand and its
// tick is called every simulated millisecond, so CPU shares, renewals and
// wake-up preemption are exact and repeatable. The tasks are records only;
// none of them ever runs.
#include <vorix/ktest.h>
#include <vorix/irqflags.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include "prio.h"
#include "sched.h"

namespace vorix {
namespace {
struct fair_sim {
	rq r;
	task_struct t[3];
};
fair_sim sim;

void sim_setup(int n, const int *nice, const int *policy)
{
	memset(&sim, 0, sizeof(sim));
	rq *r = &sim.r;
	fair_init_cfs_rq(&r->fair_queue);
	INIT_LIST_HEAD(&r->fair_task_list);
	r->cpu = (int)smp_processor_id();
	r->clock_update_flags = RQCF_UPDATED;
	r->clock_task = 1000000000ULL;
	for (int i = 0; i < n; i++) {
		task_struct *p = &sim.t[i];
		p->policy = policy ? policy[i] : SCHED_OTHER;
		p->nice_prio = p->prio = p->base_prio = NICE_TO_PRIO(nice ? nice[i] : 0);
		p->class_ops = &fair_class;
		p->se.queue = &r->fair_queue;
		p->se.slice = sysctl_sched_base_slice;
		INIT_LIST_HEAD(&p->se.tasks_link);
		sched_set_load_weight(p, false);
	}
}

void sim_switch(task_struct *prev)
{
	if (prev)
		clear_tsk_thread_flag(prev, TIF_NEED_RESCHED);
	task_struct *next = fair_pick_next_task(&sim.r, prev, nullptr);
	sim.r.curr = next;
}

// Runs the queue for ms simulated milliseconds with a 1000 Hz tick.
void sim_run(unsigned int ms)
{
	for (unsigned int i = 0; i < ms; i++) {
		sim.r.clock_task += 1000000;
		fair_class.tick(&sim.r, sim.r.curr, 0);
		if (test_tsk_need_resched(sim.r.curr))
			sim_switch(sim.r.curr);
	}
}

// Runtime share of task 0 in per mille, after 2 s of two hogs.
unsigned int hog_split(const int *nice)
{
	unsigned long flags;
	local_irq_save(flags);
	sim_setup(2, nice, nullptr);
	fair_class.enqueue(&sim.r, &sim.t[0], ENQ_WAKEUP);
	fair_class.enqueue(&sim.r, &sim.t[1], ENQ_WAKEUP);
	sim_switch(nullptr);
	sim_run(2000);
	local_irq_restore(flags);
	u64 a = sim.t[0].se.sum_exec_runtime, b = sim.t[1].se.sum_exec_runtime;
	return (unsigned int)div64_u64(a * 1000, a + b);
}

void equal_hogs_split_evenly(ktest *t)
{
	const int nice[2] = { 0, 0 };
	unsigned int share = hog_split(nice);
	pr_info("sched: fair split nice 0/0: %u per mille\n", share);
	KTEST_EXPECT(t, share >= 475 && share <= 525);
	KTEST_EXPECT(t, sim.t[0].se.sum_exec_runtime + sim.t[1].se.sum_exec_runtime == 2000000000ULL);
}

void weights_decide_the_split(ktest *t)
{
	// 1024 : 335 is 753 per mille.
	const int nice[2] = { 0, 5 };
	unsigned int share = hog_split(nice);
	pr_info("sched: fair split nice 0/5: %u per mille\n", share);
	KTEST_EXPECT(t, share >= 716 && share <= 791);
}

// A task that went to sleep while waiting wakes with its lag and preempts
// the hog that ran meanwhile; a batch task waking the same way does not,
// and anything preempts an idle-policy task.
void wakeup_preemption(ktest *t)
{
	struct {
		int policy[2];
		bool preempts;
	} cases[] = {
		{ { SCHED_OTHER, SCHED_OTHER }, true },
		{ { SCHED_OTHER, SCHED_BULK }, false },
		{ { SCHED_LOWEST, SCHED_OTHER }, true },
	};
	for (auto &c : cases) {
		unsigned long flags;
		local_irq_save(flags);
		sim_setup(2, nullptr, c.policy);
		rq *r = &sim.r;
		task_struct *hog = &sim.t[0], *sleeper = &sim.t[1];
		fair_class.enqueue(r, hog, ENQ_WAKEUP);
		sim_switch(nullptr);
		KTEST_EXPECT(t, r->curr == hog);
		fair_class.enqueue(r, sleeper, ENQ_WAKEUP);
		r->clock_task += 500000; // under one slice: no switch
		fair_class.tick(r, hog, 0);
		KTEST_EXPECT(t, !test_tsk_need_resched(hog));
		fair_class.dequeue(r, sleeper, DEQ_SLEEP);
		KTEST_EXPECT(t, sleeper->se.lag > 0);
		sim_run(50);
		KTEST_EXPECT(t, r->curr == hog);
		KTEST_EXPECT(t, r->fair_queue.nr_running == 1 && r->nr_running == 1);
		fair_class.enqueue(r, sleeper, ENQ_WAKEUP);
		fair_class.check_preempt(r, sleeper, WAKE_TRY);
		KTEST_EXPECT(t, test_tsk_need_resched(hog) == c.preempts);
		local_irq_restore(flags);
	}
}

// A sleeping dequeue saves the lag against V; the wake-up places the task
// back at V minus that lag and the run queue's counts follow.
void sleep_keeps_lag(ktest *t)
{
	unsigned long flags;
	local_irq_save(flags);
	sim_setup(3, nullptr, nullptr);
	rq *r = &sim.r;
	for (auto &p : sim.t)
		fair_class.enqueue(r, &p, ENQ_WAKEUP);
	KTEST_EXPECT(t, r->nr_running == 3 && r->fair_queue.load.weight == 3 * NICE_0_WEIGHT);
	sim_switch(nullptr);
	sim_run(7);
	task_struct *sleeper = r->curr;
	fair_class.dequeue(r, sleeper, DEQ_SLEEP);
	s64 saved = sleeper->se.lag;
	KTEST_EXPECT(t, saved != 0);
	sim_switch(sleeper);
	sim_run(5);
	u64 V = fair_avg_vruntime(&r->fair_queue);
	fair_class.enqueue(r, sleeper, ENQ_WAKEUP);
	KTEST_EXPECT(t, sleeper->se.vruntime != V);
	s64 now_lag = (s64)(fair_avg_vruntime(&r->fair_queue) - sleeper->se.vruntime);
	KTEST_EXPECT(t, now_lag - saved <= 3 && saved - now_lag <= 3);
	KTEST_EXPECT(t, r->nr_running == 3 && r->fair_queue.h_nr_running == 3);
	KTEST_EXPECT(t, fair_class.rr_interval(r, sleeper) == sysctl_sched_base_slice / 1000000);
	local_irq_restore(flags);
}
} // namespace

KTEST_SUITE(sched_fair, { "equal_hogs_split_evenly", equal_hogs_split_evenly },
	    { "sleep_keeps_lag", sleep_keeps_lag }, { "wakeup_preemption", wakeup_preemption },
	    { "weights_decide_the_split", weights_decide_the_split });
} // namespace vorix
