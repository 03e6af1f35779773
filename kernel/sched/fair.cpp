// The fair class's operations on a CPU's run queue: enqueue and dequeue
// along a task's chain of entities, changing the running entity, the pick,
// wake-up preemption, the tick, yield and fork. The EEVDF arithmetic they
// use is in eevdf.cpp; here it is bound to the run queue's task clock and
// its rescheduling.
//
// Every slot runs under the CPU's run-queue lock with interrupts off; fork
// takes the current CPU's lock itself.
//
// Not here: group shares and the leaf-queue list, load tracking, wake-up
// CPU selection and balancing. Every queue is a CPU's root queue, so the
// entity walks below go one level, and a task stays on the CPU it is on.
#include "sched.h"
#include <vorix/jiffies.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include "prio.h"

namespace vorix {
namespace {
inline task_struct *task_of(sched_ent *se) { return container_of(se, task_struct, se); }
inline bool entity_is_task(const sched_ent *se) { return !se->own_queue; }
inline rq *rq_of(cfs_rq *q) { return container_of(q, rq, fair_queue); }
inline bool task_counts_idle(const task_struct *p) { return p->policy == SCHED_LOWEST; }
inline bool entity_is_idle(sched_ent *se) { return entity_is_task(se) && task_counts_idle(task_of(se)); }
#define for_each_sched_entity(se) for (; se; se = se->parent)
} // namespace

void fair_update_curr(cfs_rq *q)
{
	bool resched;
	if (!fair_charge_curr(q, rq_clock_task(rq_of(q)), &resched))
		return;
	if (resched)
		sched_resched_curr(rq_of(q));
}

// Run time of a task of another class, without any virtual time.
s64 sched_update_curr_common(rq *rq)
{
	task_struct *p = rq->curr;
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - p->se.exec_start);
	if (delta <= 0)
		return delta;
	p->se.exec_start = now;
	p->se.sum_exec_runtime += delta;
	return delta;
}

void fair_reweight_entity(cfs_rq *q, sched_ent *se, u32 weight)
{
	if (se->on_rq)
		fair_update_curr(q);
	fair_reweight_charged(q, se, weight);
}

void fair_reweight_task(task_struct *p, const load_weight *lw)
{
	fair_reweight_entity(p->se.queue, &p->se, lw->weight);
	p->se.load.weight_inverse = lw->weight_inverse;
}

namespace {
void fair_set_next_buddy(sched_ent *se)
{
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq\n"))
			return;
		if (entity_is_idle(se))
			return;
		se->queue->next_buddy = se;
	}
}

void fair_set_next_entity(cfs_rq *q, sched_ent *se)
{
	fair_clear_buddies(se);
	if (se->on_rq) {
		fair_timeline_remove(q, se);
		// The parity mark: no new request since it was picked.
		se->lag = (s64)se->vdeadline;
	}
	se->exec_start = rq_clock_task(rq_of(q));
	q->curr = se;
	se->pick_sum_exec_runtime = se->sum_exec_runtime;
}

void fair_put_prev_entity(cfs_rq *q, sched_ent *prev)
{
	if (prev->on_rq) {
		fair_update_curr(q);
		fair_timeline_insert(q, prev);
	}
	q->curr = nullptr;
}

void fair_enqueue_task(rq *rq, task_struct *p, int flags)
{
	sched_ent *se = &p->se;
	int idle_h = task_counts_idle(p);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		cfs_rq *q = se->queue;
		bool curr = q->curr == se;
		// A running entity is placed before it is charged so that its
		// own run time does not move V under it.
		if (curr)
			fair_place_entity(q, se, flags);
		fair_update_curr(q);
		if (!curr)
			fair_place_entity(q, se, flags);

		q->load.weight += se->load.weight;
		q->load.weight_inverse = 0;
		q->nr_running++;
		if (entity_is_idle(se))
			q->idle_nr_running++;
		if (entity_is_task(se))
			list_add(&se->tasks_link, &rq->fair_task_list);
		if (flags & ENQ_MIGRATED)
			se->exec_start = 0;
		if (!curr)
			fair_timeline_insert(q, se);
		se->on_rq = 1;
		q->h_nr_running++;
		q->idle_h_nr_running += idle_h;
		flags = ENQ_WAKEUP;
	}
	for_each_sched_entity(se) {
		cfs_rq *q = se->queue;
		q->h_nr_running++;
		q->idle_h_nr_running += idle_h;
	}
	add_nr_running(rq, 1);
}

void fair_dequeue_task(rq *rq, task_struct *p, int flags)
{
	sched_ent *se = &p->se;
	bool task_sleep = flags & DEQ_SLEEP;
	int idle_h = task_counts_idle(p);
	bool was_sched_idle = rq->nr_running && rq->nr_running == rq->fair_queue.idle_h_nr_running;

	for_each_sched_entity(se) {
		cfs_rq *q = se->queue;
		fair_update_curr(q);
		if (q->next_buddy == se)
			fair_clear_buddies(se);
		WARN_ONCE(!se->on_rq, "!se->on_rq\n");
		se->lag = fair_entity_lag(fair_avg_vruntime(q), se);
		if (se != q->curr)
			fair_timeline_remove(q, se);
		se->on_rq = 0;
		q->load.weight -= se->load.weight;
		q->load.weight_inverse = 0;
		q->nr_running--;
		if (entity_is_idle(se))
			q->idle_nr_running--;
		if (entity_is_task(se))
			list_del_init(&se->tasks_link);
		// A save without a move comes straight back: keep the floor
		// where it was.
		if (!(flags & DEQ_SAVE) || (flags & DEQ_MOVE))
			fair_update_min_vruntime(q);
		q->h_nr_running--;
		q->idle_h_nr_running -= idle_h;

		if (q->load.weight) {
			if (task_sleep && se->parent)
				fair_set_next_buddy(se->parent);
			se = se->parent;
			break;
		}
		flags |= DEQ_SLEEP;
	}
	for_each_sched_entity(se) {
		cfs_rq *q = se->queue;
		q->h_nr_running--;
		q->idle_h_nr_running -= idle_h;
	}
	sub_nr_running(rq, 1);
	// Only idle-policy work is left: balance at once to pull other work.
	if (!was_sched_idle && rq->nr_running && rq->nr_running == rq->fair_queue.idle_h_nr_running)
		rq->next_balance = jiffies;
}

void fair_yield_task(rq *rq)
{
	task_struct *curr = rq->curr;
	cfs_rq *q = curr->se.queue;
	sched_ent *se = &curr->se;
	if (rq->nr_running == 1)
		return;
	fair_clear_buddies(se);
	sched_update_rq_clock(rq);
	fair_update_curr(q);
	sched_rq_clock_skip_update(rq);
	// Give up the rest of this request: an ineligible entity has already
	// had more than its share and is left as it is.
	if (fair_entity_eligible(q, se)) {
		se->vruntime = se->vdeadline;
		se->vdeadline += fair_calc_delta(se->slice, se);
		fair_update_min_vruntime(q);
	}
}

bool fair_yield_to_task(rq *rq, task_struct *p)
{
	sched_ent *se = &p->se;
	if (!se->on_rq)
		return false;
	fair_set_next_buddy(se);
	fair_yield_task(rq);
	return true;
}

// Walks two entities up to the queue they share.
bool find_matching_se(sched_ent **se, sched_ent **pse)
{
	while ((*se)->depth > (*pse)->depth)
		*se = (*se)->parent;
	while ((*pse)->depth > (*se)->depth)
		*pse = (*pse)->parent;
	while (*se && *pse && (*se)->queue != (*pse)->queue) {
		*se = (*se)->parent;
		*pse = (*pse)->parent;
	}
	return *se && *pse;
}

void fair_check_preempt_wakeup(rq *rq, task_struct *p, int wake_flags)
{
	task_struct *curr = rq->curr;
	sched_ent *se = &curr->se, *pse = &p->se;
	if (se == pse)
		return;
	if (sched_feat(SCHED_FEAT_NEXT_BUDDY) && !(wake_flags & WAKE_FORK))
		fair_set_next_buddy(pse);
	if (test_tsk_need_resched(curr))
		return;
	if (!sched_feat(SCHED_FEAT_WAKEUP_PREEMPTION))
		return;
	if (WARN_ONCE(!find_matching_se(&se, &pse), "!pse\n"))
		return;

	bool curr_idle = entity_is_idle(se), p_idle = entity_is_idle(pse);
	if (curr_idle && !p_idle)
		goto preempt;
	if (curr_idle != p_idle)
		return;
	// Batch and idle-policy tasks never preempt on wake-up.
	if (p->policy != SCHED_OTHER)
		return;

	fair_update_curr(se->queue);
	if (fair_pick_eevdf_or_leftmost(se->queue) == pse)
		goto preempt;
	return;
preempt:
	sched_resched_curr(rq);
}

task_struct *fair_pick_next_task_noprev(rq *rq) { return fair_pick_next_task(rq, nullptr, nullptr); }

void fair_put_prev_task(rq *rq, task_struct *p)
{
	sched_ent *se = &p->se;
	for_each_sched_entity(se)
		fair_put_prev_entity(se->queue, se);
}

void fair_set_next_task(rq *rq, task_struct *p, bool first)
{
	sched_ent *se = &p->se;
	if (se->on_rq)
		list_move(&se->tasks_link, &rq->fair_task_list);
	for_each_sched_entity(se)
		fair_set_next_entity(se->queue, se);
}

int fair_balance(rq *rq, task_struct *prev, rq_lock_save *rf)
{
	// Nothing to pull from: tasks stay on their CPU in this configuration.
	return rq->fair_queue.nr_running != 0;
}

int fair_select_task_rq(task_struct *p, int prev_cpu, int wake_flags) { return prev_cpu; }

task_struct *fair_pick_task(rq *rq)
{
	cfs_rq *q = &rq->fair_queue;
	if (!q->nr_running)
		return nullptr;
	sched_ent *se;
	do {
		sched_ent *curr = q->curr;
		if (curr && curr->on_rq)
			fair_update_curr(q);
		se = fair_pick_next_entity(q);
		if (!se)
			return nullptr;
		q = se->own_queue;
	} while (q);
	return task_of(se);
}

void fair_task_tick(rq *rq, task_struct *curr, int queued)
{
	sched_ent *se = &curr->se;
	for_each_sched_entity(se)
		fair_update_curr(se->queue);
	// A tick from the high-resolution timer ends the slice.
	if (queued)
		sched_resched_curr(rq);
}

void fair_task_fork(task_struct *p)
{
	rq *rq = this_rq();
	unsigned long flags;
	local_irq_save(flags);
	sched_rq_lock(rq);
	sched_update_rq_clock(rq);
	cfs_rq *q = current->se.queue ? current->se.queue : &rq->fair_queue;
	if (q->curr)
		fair_update_curr(q);
	fair_place_entity(q, &p->se, ENQ_INITIAL);
	sched_rq_unlock(rq);
	local_irq_restore(flags);
}

void fair_prio_changed(rq *rq, task_struct *p, int oldprio)
{
	if (!p->se.on_rq || rq->fair_queue.nr_running <= 1)
		return;
	if (rq->curr == p) {
		if (p->prio > oldprio)
			sched_resched_curr(rq);
	} else {
		sched_wakeup_preempt(rq, p, 0);
	}
}

void fair_switched_from(rq *rq, task_struct *p) {}

void fair_switched_to(rq *rq, task_struct *p)
{
	if (!p->se.on_rq)
		return;
	if (rq->curr == p)
		sched_resched_curr(rq);
	else
		sched_wakeup_preempt(rq, p, 0);
}

unsigned int fair_rr_interval(rq *rq, task_struct *p)
{
	if (!rq->fair_queue.load.weight)
		return 0;
	return (unsigned int)div_u64(p->se.slice, 1000000);
}

void fair_update_curr_slot(rq *rq)
{
	fair_update_curr(rq->curr->se.queue);
}

// The slice grows with the CPUs that share the work.
void fair_rq_online(rq *rq) { fair_rescale_base_slice(cpumask_weight(cpu_online_mask)); }
void fair_rq_offline(rq *rq) { fair_rescale_base_slice(cpumask_weight(cpu_online_mask)); }
} // namespace

void fair_update_scaling() { fair_update_scaling_for(cpumask_weight(cpu_online_mask)); }

task_struct *fair_pick_next_task(rq *rq, task_struct *prev, rq_lock_save *rf)
{
	cfs_rq *q = &rq->fair_queue;
	sched_ent *se;
	task_struct *p;

	if (!q->nr_running)
		return nullptr;

	if (prev && prev->class_ops == &fair_class) {
		// Charge and pick level by level without putting anything back:
		// when prev wins again nothing changes.
		do {
			sched_ent *curr = q->curr;
			if (curr && curr->on_rq)
				fair_update_curr(q);
			se = fair_pick_next_entity(q);
			q = se->own_queue;
		} while (q);
		p = task_of(se);
		if (prev != p) {
			sched_ent *pse = &prev->se;
			while (se->queue != pse->queue) {
				int se_depth = se->depth, pse_depth = pse->depth;
				if (se_depth <= pse_depth) {
					fair_put_prev_entity(pse->queue, pse);
					pse = pse->parent;
				}
				if (se_depth >= pse_depth) {
					fair_set_next_entity(se->queue, se);
					se = se->parent;
				}
			}
			fair_put_prev_entity(se->queue, pse);
			fair_set_next_entity(se->queue, se);
		}
	} else {
		if (prev)
			prev->class_ops->put_prev(rq, prev);
		do {
			se = fair_pick_next_entity(q);
			fair_set_next_entity(q, se);
			q = se->own_queue;
		} while (q);
		p = task_of(se);
	}
	list_move(&p->se.tasks_link, &rq->fair_task_list);
	return p;
}

DEFINE_SCHED_CLASS(fair, 3) = {
	.enqueue = fair_enqueue_task,
	.dequeue = fair_dequeue_task,
	.yield_current = fair_yield_task,
	.yield_to = fair_yield_to_task,
	.check_preempt = fair_check_preempt_wakeup,
	.pick_next = fair_pick_next_task_noprev,
	.put_prev = fair_put_prev_task,
	.set_next = fair_set_next_task,
	.balance = fair_balance,
	.select_cpu = fair_select_task_rq,
	.peek_next = fair_pick_task,
	.join_domain = fair_rq_online,
	.leave_domain = fair_rq_offline,
	.tick = fair_task_tick,
	.fork = fair_task_fork,
	.leave_class = fair_switched_from,
	.enter_class = fair_switched_to,
	.reprioritize = fair_prio_changed,
	.rr_interval = fair_rr_interval,
	.charge_current = fair_update_curr_slot,
};
} // namespace vorix
