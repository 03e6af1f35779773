// In-kernel checks of the real-time class on a private run queue with a
// simulated 1000 Hz tick and period timer: the bandwidth limit leaves the
// fair class its 50 ms a second, round-robin rotates every slice while
// FIFO never does, a woken real-time task preempts fair work, and the
// bandwidth sysctls refuse what they cannot honour.
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/errno.h>
#include "prio.h"
#include "sched.h"

namespace vorix {
namespace {
struct rt_sim {
	rq r;
	task_struct t[3];
	task_struct idle;
};
rt_sim sim;

void sim_task(task_struct *p, int policy, int rt_priority)
{
	p->policy = policy;
	p->rt_priority = rt_priority;
	p->nice_prio = NICE_TO_PRIO(0);
	p->prio = p->base_prio = sched_normal_prio_of(policy, rt_priority, 0);
	p->class_ops = p->prio < MAX_RT_PRIO ? &realtime_class : &fair_class;
	p->se.queue = &sim.r.fair_queue;
	p->se.slice = sysctl_sched_base_slice;
	p->allowed_cpu_count = 1;
	p->rt_ent.slice_left = sched_rr_timeslice;
	p->on_rq = RQ_STATE_QUEUED;
	INIT_LIST_HEAD(&p->se.tasks_link);
	INIT_LIST_HEAD(&p->rt_ent.run_list);
	INIT_LIST_HEAD(&p->pushable_node);
	sched_set_load_weight(p, false);
}

void sim_setup()
{
	memset(&sim, 0, sizeof(sim));
	rq *r = &sim.r;
	fair_init_cfs_rq(&r->fair_queue);
	INIT_LIST_HEAD(&r->fair_task_list);
	rt_init_rq(&r->rt_queue);
	r->cpu = (int)smp_processor_id();
	r->online = 1;
	r->clock_update_flags = RQCF_UPDATED;
	r->clock_task = 1000000000ULL;
	r->idle = &sim.idle;
	realtime_class.join_domain(r);
}

void sim_enqueue(task_struct *p) { p->class_ops->enqueue(&sim.r, p, ENQ_WAKEUP); }

// The core's choice, for the two classes that have tasks here.
void sim_switch()
{
	rq *r = &sim.r;
	task_struct *prev = r->curr;
	if (prev) {
		clear_tsk_thread_flag(prev, TIF_NEED_RESCHED);
		prev->class_ops->put_prev(r, prev);
	}
	task_struct *next = realtime_class.pick_next(r);
	if (!next)
		next = fair_class.pick_next(r);
	r->curr = next ? next : &sim.idle;
}

// The period timer's expiry, with the run queue's simulated clock kept.
void sim_period_end()
{
	u64 clock = sim.r.clock, clock_task = sim.r.clock_task;
	rt_replenish_rq(&sim.r, 1);
	sim.r.clock = clock;
	sim.r.clock_task = clock_task;
	sim.r.clock_update_flags = RQCF_UPDATED;
	if (test_tsk_need_resched(sim.r.curr))
		sim_switch();
}

// Runs ms milliseconds; calls note(ms) after every tick.
template <typename F> void sim_run(unsigned int ms, F note)
{
	for (unsigned int i = 1; i <= ms; i++) {
		sim.r.clock_task += 1000000;
		sim.r.clock += 1000000;
		if (sim.r.curr != &sim.idle)
			sim.r.curr->class_ops->tick(&sim.r, sim.r.curr, 0);
		if (test_tsk_need_resched(sim.r.curr))
			sim_switch();
		if (i % 1000 == 0)
			sim_period_end();
		note(i);
	}
}

void fifo_hog_leaves_fair_work_its_share(ktest *t)
{
	bool saved = rt_period_timer_available;
	unsigned long flags;
	local_irq_save(flags);
	rt_period_timer_available = true;
	sim_setup();
	task_struct *hog = &sim.t[0], *fair = &sim.t[1];
	sim_task(hog, SCHED_FIFO, 50);
	sim_task(fair, SCHED_OTHER, 0);
	sim_enqueue(fair);
	sim_enqueue(hog);
	sim_switch();
	KTEST_EXPECT(t, sim.r.curr == hog);
	u64 fair_at_1s = 0;
	sim_run(2000, [&](unsigned int ms) {
		if (ms == 1000)
			fair_at_1s = fair->se.sum_exec_runtime;
	});
	if (sim.r.curr == hog)
		realtime_class.charge_current(&sim.r);
	rt_period_timer_available = saved;
	local_irq_restore(flags);

	u64 fair_ms = div_u64(fair->se.sum_exec_runtime, 1000000), first_ms = div_u64(fair_at_1s, 1000000);
	pr_info("sched: fair work under a FIFO hog: %llu ms in 2 s\n", fair_ms);
	KTEST_EXPECT(t, first_ms >= 45 && first_ms <= 55);
	KTEST_EXPECT(t, fair_ms >= 90 && fair_ms <= 110);
	KTEST_EXPECT(t, sim.r.rt_queue.rt_time <= sim.r.rt_queue.rt_runtime + 1000000);
}

void round_robin_rotates_fifo_does_not(ktest *t)
{
	const int policies[] = { SCHED_RR, SCHED_FIFO };
	for (int policy : policies) {
		unsigned long flags;
		local_irq_save(flags);
		sim_setup();
		sim_task(&sim.t[0], policy, 10);
		sim_task(&sim.t[1], policy, 10);
		sim_enqueue(&sim.t[0]);
		sim_enqueue(&sim.t[1]);
		sim_switch();
		task_struct *first = sim.r.curr;
		unsigned int switches = 0, off_beat = 0;
		task_struct *last = first;
		sim_run(1000, [&](unsigned int ms) {
			if (sim.r.curr != last) {
				switches++;
				off_beat += ms % 100 != 0;
				last = sim.r.curr;
			}
		});
		local_irq_restore(flags);
		KTEST_EXPECT(t, first == &sim.t[0]);
		if (policy == SCHED_RR) {
			KTEST_EXPECT(t, switches == 10 && off_beat == 0);
			KTEST_EXPECT(t, realtime_class.rr_interval(&sim.r, &sim.t[0]) == 100);
		} else {
			KTEST_EXPECT(t, switches == 0 && sim.r.curr == first);
			KTEST_EXPECT(t, realtime_class.rr_interval(&sim.r, &sim.t[0]) == 0);
		}
	}
}

void woken_rt_task_preempts_fair_work(ktest *t)
{
	unsigned long flags;
	local_irq_save(flags);
	sim_setup();
	task_struct *waker = &sim.t[0], *fifo = &sim.t[1], *low = &sim.t[2];
	sim_task(waker, SCHED_OTHER, 0);
	sim_task(fifo, SCHED_FIFO, 1);
	sim_task(low, SCHED_FIFO, 1);
	sim_enqueue(waker);
	sim_switch();
	KTEST_EXPECT(t, sim.r.curr == waker);
	sim_enqueue(fifo);
	sched_wakeup_preempt(&sim.r, fifo, WAKE_TRY);
	KTEST_EXPECT(t, test_tsk_need_resched(waker));
	sim_switch();
	KTEST_EXPECT(t, sim.r.curr == fifo);
	// The same priority waits its turn.
	sim_enqueue(low);
	sched_wakeup_preempt(&sim.r, low, WAKE_TRY);
	KTEST_EXPECT(t, !test_tsk_need_resched(fifo));
	KTEST_EXPECT(t, sim.r.rt_queue.rt_nr_running == 2 && sim.r.nr_running == 3);
	KTEST_EXPECT(t, sim.r.rt_queue.best_prio == MAX_RT_PRIO - 1 - 1);
	realtime_class.dequeue(&sim.r, low, DEQ_SLEEP);
	realtime_class.dequeue(&sim.r, fifo, DEQ_SLEEP);
	KTEST_EXPECT(t, sim.r.rt_queue.best_prio == MAX_RT_PRIO - 1 && sim.r.nr_running == 1);
	local_irq_restore(flags);
}

int write_sysctl(const ctl_table *table, const char *text)
{
	char buf[24];
	strscpy(buf, text, sizeof(buf));
	size_t len = strlen(buf);
	loff_t pos = 0;
	return table->proc_handler(table, 1, buf, &len, &pos);
}

void bandwidth_sysctls(ktest *t)
{
	const ctl_table *period = &sched_rt_sysctls[0], *runtime = &sched_rt_sysctls[1], *rr = &sched_rt_sysctls[2];
	KTEST_EXPECT(t, write_sysctl(runtime, "2000000") == -EINVAL);
	KTEST_EXPECT(t, sysctl_sched_rt_runtime == 950000 && sysctl_sched_rt_period == 1000000);
	KTEST_EXPECT(t, rt_global_budget.runtime == 950000000ULL);
	KTEST_EXPECT(t, write_sysctl(runtime, "-1") == 0);
	KTEST_EXPECT(t, rt_global_budget.runtime == RT_RUNTIME_INF);
	KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->rt_queue.rt_runtime == RT_RUNTIME_INF);
	KTEST_EXPECT(t, write_sysctl(period, "500000") == 0);
	KTEST_EXPECT(t, write_sysctl(runtime, "600000") == -EINVAL);
	KTEST_EXPECT(t, write_sysctl(period, "1000000") == 0 && write_sysctl(runtime, "950000") == 0);
	KTEST_EXPECT(t, rt_global_budget.runtime == 950000000ULL && rt_global_budget.period == 1000000000ULL);
	KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->rt_queue.rt_runtime == 950000000ULL);

	KTEST_EXPECT(t, write_sysctl(rr, "0") == 0);
	KTEST_EXPECT(t, sysctl_sched_rr_timeslice == 100 && sched_rr_timeslice == 100);
	KTEST_EXPECT(t, write_sysctl(rr, "25") == 0 && sched_rr_timeslice == 25);
	KTEST_EXPECT(t, write_sysctl(rr, "-5") == 0 && sched_rr_timeslice == 100);
}
} // namespace

KTEST_SUITE(sched_rt, { "bandwidth_sysctls", bandwidth_sysctls },
	    { "fifo_hog_leaves_fair_work_its_share", fifo_hog_leaves_fair_work_its_share },
	    { "round_robin_rotates_fifo_does_not", round_robin_rotates_fifo_does_not },
	    { "woken_rt_task_preempts_fair_work", woken_rt_task_preempts_fair_work });
} // namespace vorix
