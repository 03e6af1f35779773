// The real-time class: FIFO and round-robin tasks in 100 priority lists,
// always running the first task of the most important non-empty list, and
// the bandwidth limit that throttles the class on a CPU that used up its
// runtime in the current period so that lower classes still run.
//
// Every slot runs under the CPU's run-queue lock with interrupts off; the
// budget fields also under rt_budget_lock. A throttled queue's tasks are
// taken out of the CPU's running count, so the core does not look at them.
//
// Not here: moving tasks between CPUs (push, pull, overload masks, the
// priority map, runtime lending) and the per-task CPU-time watchdog.
#include "prio.h"
#include "sched.h"
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/printk.h>
#include <vorix/sysctl.h>

namespace vorix {
int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
int sysctl_sched_rr_timeslice = 100;
unsigned int sched_rr_timeslice = 100;
rt_period_budget rt_global_budget = { __SPIN_LOCK_UNLOCKED(rt_global_budget.lock), 1000000000ULL, 950000000ULL, 0 };
bool rt_period_timer_available;

namespace {
inline task_struct *rt_task_of(rt_sched_ent *rt_se) { return container_of(rt_se, task_struct, rt_ent); }
inline rt_rq *rt_rq_of(rq *rq) { return &rq->rt_queue; }
inline bool task_may_move(const task_struct *p) { return p->allowed_cpu_count > 1; }

bool rt_bandwidth_enabled()
{
	return sysctl_sched_rt_runtime >= 0 && rt_global_budget.runtime != RT_RUNTIME_INF &&
	       rt_period_timer_available;
}

void rt_start_period_timer()
{
	spin_lock(&rt_global_budget.lock);
	rt_global_budget.period_timer_on = 1;
	spin_unlock(&rt_global_budget.lock);
}

int rt_first_prio(const rt_rq *rt)
{
	return (int)_find_first_bit(rt->active.bitmap, RT_PRIO_LISTS + 1);
}

// The CPU's running count includes the queue's tasks exactly while the
// queue is counted; every change goes through these two.
void rt_uncount(rq *rq)
{
	rt_rq *rt = rt_rq_of(rq);
	if (!rt->rt_counted)
		return;
	sub_nr_running(rq, rt->rt_nr_running);
	rt->rt_counted = 0;
}

void rt_count(rq *rq)
{
	rt_rq *rt = rt_rq_of(rq);
	if (rt->rt_counted || rt->rt_throttled || !rt->rt_nr_running)
		return;
	add_nr_running(rq, rt->rt_nr_running);
	rt->rt_counted = 1;
}

void rt_update_overload(rt_rq *rt) { rt->overloaded = rt->rt_nr_migratory > 0 && rt->rt_nr_tasks > 1; }

void rt_enqueue_pushable(rq *rq, task_struct *p)
{
	rt_rq *rt = rt_rq_of(rq);
	list_del_init(&p->pushable_node);
	p->pushable_prio = p->prio;
	list_head *pos = rt->pushable.next;
	while (pos != &rt->pushable && container_of(pos, task_struct, pushable_node)->pushable_prio <= p->prio)
		pos = pos->next;
	list_add_tail(&p->pushable_node, pos);
	if (p->prio < rt->best_pushable_prio)
		rt->best_pushable_prio = p->prio;
}

void rt_dequeue_pushable(rq *rq, task_struct *p)
{
	rt_rq *rt = rt_rq_of(rq);
	if (list_empty(&p->pushable_node))
		return;
	list_del_init(&p->pushable_node);
	rt->best_pushable_prio = list_empty(&rt->pushable)
		? MAX_RT_PRIO - 1
		: container_of(rt->pushable.next, task_struct, pushable_node)->pushable_prio;
}

// Save without move keeps the entity where it is in its list.
inline bool rt_moves(int flags) { return !((flags & ENQ_RESTORE) && !(flags & ENQ_MOVE)); }

void rt_unqueue_entity(rq *rq, task_struct *p, int flags)
{
	rt_rq *rt = rt_rq_of(rq);
	rt_sched_ent *rt_se = &p->rt_ent;
	int prio = p->prio;
	if (rt_moves(flags) && rt_se->in_prio_list) {
		list_del_init(&rt_se->run_list);
		if (list_empty(&rt->active.queue[prio]))
			__clear_bit(prio, rt->active.bitmap);
		rt_se->in_prio_list = 0;
	}
	rt_se->on_rq = 0;
	WARN_ON_ONCE(!rt->rt_nr_running || prio > MAX_RT_PRIO - 1);
	rt->rt_nr_running--;
	if (p->policy == SCHED_RR)
		rt->rt_nr_roundrobin--;
	rt->rt_nr_tasks--;
	if (task_may_move(p))
		rt->rt_nr_migratory--;
	if (prio == rt->best_prio) {
		int first = rt_first_prio(rt);
		rt->best_prio = first < RT_PRIO_LISTS ? first : MAX_RT_PRIO - 1;
	}
	rt_update_overload(rt);
}

void rt_enqueue_entity(rq *rq, task_struct *p, int flags)
{
	rt_rq *rt = rt_rq_of(rq);
	rt_sched_ent *rt_se = &p->rt_ent;
	int prio = p->prio;
	rt_uncount(rq);
	if (rt_se->on_rq)
		rt_unqueue_entity(rq, p, flags);
	if (rt_moves(flags)) {
		if (flags & ENQ_HEAD)
			list_add(&rt_se->run_list, &rt->active.queue[prio]);
		else
			list_add_tail(&rt_se->run_list, &rt->active.queue[prio]);
		__set_bit(prio, rt->active.bitmap);
		rt_se->in_prio_list = 1;
	}
	rt_se->on_rq = 1;
	rt->rt_nr_running++;
	if (p->policy == SCHED_RR)
		rt->rt_nr_roundrobin++;
	rt->rt_nr_tasks++;
	if (task_may_move(p))
		rt->rt_nr_migratory++;
	if (prio < rt->best_prio)
		rt->best_prio = prio;
	rt_update_overload(rt);
	if (rt_bandwidth_enabled() && !rt_global_budget.period_timer_on)
		rt_start_period_timer();
	rt_count(rq);
}

// Over budget in this period? Throttles the queue when so. Called with
// rt_budget_lock held.
bool rt_runtime_exceeded(rq *rq)
{
	rt_rq *rt = rt_rq_of(rq);
	if (rt->rt_throttled)
		return true;
	if (rt->rt_runtime >= rt_global_budget.period)
		return false;
	if (rt->rt_time > rt->rt_runtime) {
		if (rt_global_budget.runtime) {
			static bool once;
			rt->rt_throttled = 1;
			if (!once) {
				once = true;
				printk_deferred_msg("sched: RT throttling activated\n");
			}
		} else {
			// A zero global runtime lets real-time tasks run freely
			// rather than never.
			rt->rt_time = 0;
		}
		if (rt->rt_throttled) {
			rt_uncount(rq);
			return true;
		}
	}
	return false;
}

void rt_update_curr(rq *rq)
{
	task_struct *curr = rq->curr;
	if (curr->class_ops != &realtime_class)
		return;
	s64 delta = sched_update_curr_common(rq);
	if (delta <= 0 || !rt_bandwidth_enabled())
		return;
	rt_rq *rt = rt_rq_of(rq);
	if (rt->rt_runtime == RT_RUNTIME_INF)
		return;
	spin_lock(&rt->rt_budget_lock);
	rt->rt_time += (u64)delta;
	if (rt_runtime_exceeded(rq))
		sched_resched_curr(rq);
	spin_unlock(&rt->rt_budget_lock);
	if (!rt_global_budget.period_timer_on)
		rt_start_period_timer();
}

void rt_enqueue(rq *rq, task_struct *p, int flags)
{
	if (flags & ENQ_WAKEUP)
		p->rt_ent.timeout = 0;
	rt_enqueue_entity(rq, p, flags);
	if (rq->curr != p && task_may_move(p))
		rt_enqueue_pushable(rq, p);
}

void rt_dequeue(rq *rq, task_struct *p, int flags)
{
	rt_update_curr(rq);
	rt_uncount(rq);
	rt_unqueue_entity(rq, p, flags);
	rt_count(rq);
	rt_dequeue_pushable(rq, p);
}

void rt_yield(rq *rq)
{
	task_struct *p = rq->curr;
	rt_sched_ent *rt_se = &p->rt_ent;
	if (rt_se->on_rq && rt_se->in_prio_list)
		list_move_tail(&rt_se->run_list, &rt_rq_of(rq)->active.queue[p->prio]);
}

void rt_check_preempt(rq *rq, task_struct *p, int flags)
{
	// An equal priority waits for its turn: with one CPU there is nowhere
	// to push the running task to.
	if (p->prio < rq->curr->prio)
		sched_resched_curr(rq);
}

void rt_set_next(rq *rq, task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	rt_dequeue_pushable(rq, p);
}

task_struct *rt_peek(rq *rq)
{
	rt_rq *rt = rt_rq_of(rq);
	if (!rt->rt_counted)
		return nullptr;
	int idx = rt_first_prio(rt);
	if (idx >= RT_PRIO_LISTS)
		return nullptr;
	list_head *queue = &rt->active.queue[idx];
	if (WARN_ONCE(list_empty(queue), "list_empty(queue)\n"))
		return nullptr;
	return rt_task_of(container_of(queue->next, rt_sched_ent, run_list));
}

task_struct *rt_pick(rq *rq)
{
	task_struct *p = rt_peek(rq);
	if (p)
		rt_set_next(rq, p, true);
	return p;
}

void rt_put_prev(rq *rq, task_struct *p)
{
	rt_update_curr(rq);
	if (p->rt_ent.on_rq && task_may_move(p))
		rt_enqueue_pushable(rq, p);
}

int rt_balance(rq *rq, task_struct *prev, rq_lock_save *rf)
{
	return (rq->stop && sched_task_is_queued(rq->stop)) || rq->dl.dl_nr_running || rt_rq_of(rq)->rt_counted;
}

int rt_select_cpu(task_struct *p, int cpu, int flags) { return cpu; }

void rt_tick(rq *rq, task_struct *p, int queued)
{
	rt_update_curr(rq);
	if (p->policy != SCHED_RR)
		return;
	if (--p->rt_ent.slice_left)
		return;
	p->rt_ent.slice_left = sched_rr_timeslice;
	// Rotate only when someone else waits at this priority.
	rt_sched_ent *rt_se = &p->rt_ent;
	if (rt_se->run_list.prev != rt_se->run_list.next) {
		list_move_tail(&rt_se->run_list, &rt_rq_of(rq)->active.queue[p->prio]);
		sched_resched_curr(rq);
	}
}

void rt_enter_class(rq *rq, task_struct *p)
{
	if (rq->curr == p || !sched_task_is_queued(p))
		return;
	if (rq->online && p->prio < rq->curr->prio)
		sched_resched_curr(rq);
}

void rt_reprioritize(rq *rq, task_struct *p, int oldprio)
{
	if (!sched_task_is_queued(p))
		return;
	if (rq->curr == p) {
		if (rt_rq_of(rq)->best_prio < p->prio)
			sched_resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		sched_resched_curr(rq);
	}
}

unsigned int rt_rr_interval(rq *rq, task_struct *p) { return p->policy == SCHED_RR ? sched_rr_timeslice : 0; }

void rt_join_domain(rq *rq)
{
	rt_rq *rt = rt_rq_of(rq);
	spin_lock(&rt->rt_budget_lock);
	rt->rt_runtime = rt_global_budget.runtime;
	rt->rt_time = 0;
	rt->rt_throttled = 0;
	spin_unlock(&rt->rt_budget_lock);
	rt_count(rq);
}

void rt_leave_domain(rq *rq)
{
	rt_rq *rt = rt_rq_of(rq);
	spin_lock(&rt->rt_budget_lock);
	rt->rt_runtime = RT_RUNTIME_INF;
	rt->rt_throttled = 0;
	spin_unlock(&rt->rt_budget_lock);
	rt_count(rq);
}

} // namespace

bool rt_replenish_rq(rq *rq, int overrun)
{
	rt_rq *rt = rt_rq_of(rq);
	bool idle = true;
	unsigned long flags;
	local_irq_save(flags);
	sched_rq_lock(rq);
	sched_update_rq_clock(rq);
	if (!rt->rt_time && !rt->rt_nr_running)
		goto out;
	spin_lock(&rt->rt_budget_lock);
	if (rt->rt_runtime != RT_RUNTIME_INF)
		rt->rt_runtime = rt_global_budget.runtime;
	if (rt->rt_time) {
		u64 give = (u64)overrun * rt->rt_runtime;
		rt->rt_time -= rt->rt_time < give ? rt->rt_time : give;
		if (rt->rt_throttled && rt->rt_time < rt->rt_runtime) {
			rt->rt_throttled = 0;
			if (rt->rt_nr_running && rq->curr == rq->idle)
				rq->clock_update_flags &= ~RQCF_SKIP_WANTED;
			if (rt->rt_nr_running) {
				rt_count(rq);
				sched_resched_curr(rq);
			}
		}
		if (rt->rt_time || rt->rt_nr_running)
			idle = false;
	} else if (rt->rt_nr_running) {
		idle = false;
		if (!rt->rt_throttled) {
			rt_count(rq);
			sched_resched_curr(rq);
		}
	}
	if (rt->rt_throttled)
		idle = false;
	spin_unlock(&rt->rt_budget_lock);
out:
	sched_rq_unlock(rq);
	local_irq_restore(flags);
	return !idle;
}

void rt_init_rq(rt_rq *rt)
{
	for (int i = 0; i < RT_PRIO_LISTS; i++)
		INIT_LIST_HEAD(&rt->active.queue[i]);
	for (auto &w : rt->active.bitmap)
		w = 0;
	__set_bit(RT_PRIO_LISTS, rt->active.bitmap);
	rt->rt_nr_running = rt->rt_nr_roundrobin = 0;
	rt->best_prio = rt->best_pushable_prio = MAX_RT_PRIO - 1;
	rt->rt_nr_migratory = rt->rt_nr_tasks = 0;
	rt->overloaded = 0;
	INIT_LIST_HEAD(&rt->pushable);
	rt->rt_counted = 0;
	rt->rt_throttled = 0;
	rt->rt_time = 0;
	rt->rt_runtime = 0;
	spin_lock_init(&rt->rt_budget_lock);
}

void rt_init_period_budget(u64 period, u64 runtime)
{
	spin_lock_init(&rt_global_budget.lock);
	rt_global_budget.period = period;
	rt_global_budget.runtime = runtime;
	rt_global_budget.period_timer_on = 0;
}

bool rt_period_timer_expired(int overrun)
{
	bool busy = false;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		busy |= rt_replenish_rq(cpu_rq(cpu), overrun);
	spin_lock(&rt_global_budget.lock);
	if (!busy || !rt_bandwidth_enabled())
		rt_global_budget.period_timer_on = 0;
	spin_unlock(&rt_global_budget.lock);
	return rt_global_budget.period_timer_on;
}

namespace {
DEFINE_SPINLOCK(rt_sysctl_lock);
}

int sched_rt_bandwidth_proc(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	spin_lock(&rt_sysctl_lock);
	int old_period = sysctl_sched_rt_period, old_runtime = sysctl_sched_rt_runtime;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (sysctl_sched_rt_runtime != -1 &&
		    (sysctl_sched_rt_runtime < 0 || sysctl_sched_rt_runtime > sysctl_sched_rt_period)) {
			ret = -EINVAL;
		} else {
			u64 runtime = sysctl_sched_rt_runtime < 0 ? RT_RUNTIME_INF
								  : (u64)sysctl_sched_rt_runtime * 1000;
			unsigned int cpu;
			for_each_possible_cpu(cpu) {
				rt_rq *rt = &cpu_rq(cpu)->rt_queue;
				unsigned long flags;
				spin_lock_irqsave(&rt->rt_budget_lock, flags);
				rt->rt_runtime = runtime;
				spin_unlock_irqrestore(&rt->rt_budget_lock, flags);
			}
			unsigned long flags;
			spin_lock_irqsave(&rt_global_budget.lock, flags);
			rt_global_budget.period = (u64)sysctl_sched_rt_period * 1000;
			rt_global_budget.runtime = runtime;
			spin_unlock_irqrestore(&rt_global_budget.lock, flags);
		}
		if (ret) {
			sysctl_sched_rt_period = old_period;
			sysctl_sched_rt_runtime = old_runtime;
		}
	}
	spin_unlock(&rt_sysctl_lock);
	return ret;
}

int sched_rr_timeslice_proc(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	spin_lock(&rt_sysctl_lock);
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (sysctl_sched_rr_timeslice <= 0)
			sysctl_sched_rr_timeslice = 100;
		// One tick per millisecond.
		sched_rr_timeslice = (unsigned int)sysctl_sched_rr_timeslice;
	}
	spin_unlock(&rt_sysctl_lock);
	return ret;
}

const ctl_table sched_rt_sysctls[3] = {
	{ .procname = "sched_rt_period_us", .data = &sysctl_sched_rt_period, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = sched_rt_bandwidth_proc, .extra1 = SYSCTL_ONE, .extra2 = SYSCTL_INT_MAX },
	{ .procname = "sched_rt_runtime_us", .data = &sysctl_sched_rt_runtime, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = sched_rt_bandwidth_proc, .extra1 = SYSCTL_NEG_ONE, .extra2 = SYSCTL_INT_MAX },
	{ .procname = "sched_rr_timeslice_ms", .data = &sysctl_sched_rr_timeslice, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = sched_rr_timeslice_proc },
};

DEFINE_SCHED_CLASS(realtime, 2) = {
	.enqueue = rt_enqueue,
	.dequeue = rt_dequeue,
	.yield_current = rt_yield,
	.check_preempt = rt_check_preempt,
	.pick_next = rt_pick,
	.put_prev = rt_put_prev,
	.set_next = rt_set_next,
	.balance = rt_balance,
	.select_cpu = rt_select_cpu,
	.peek_next = rt_peek,
	.join_domain = rt_join_domain,
	.leave_domain = rt_leave_domain,
	.tick = rt_tick,
	.leave_class = nullptr,
	.enter_class = rt_enter_class,
	.reprioritize = rt_reprioritize,
	.rr_interval = rt_rr_interval,
	.charge_current = rt_update_curr,
};
} // namespace vorix
