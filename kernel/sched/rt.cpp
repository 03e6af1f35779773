// The real-time class's queue: tasks in priority order (a lower `prio`
// first), first-come within one priority; a running task keeps the CPU
// until it sleeps, yields or a higher priority wakes.
#include "sched.h"

namespace vorix {
void init_rt_rq(rt_rq *rt)
{
	rt->rt_nr_running = 0;
	rt->rt_time = 0;
	rt->rt_throttled = 0;
	INIT_LIST_HEAD(&rt->tasks);
}

namespace {
void rt_insert(rt_rq *rt, task_struct *p, bool head)
{
	list_head *pos;
	list_for_each(pos, &rt->tasks)
	{
		task_struct *q = container_of(pos, task_struct, rt_ent.run_list);
		if (head ? q->prio >= p->prio : q->prio > p->prio)
			break;
	}
	list_add_tail(&p->rt_ent.run_list, pos);
}

void rt_enqueue(rq *rq, task_struct *p, int flags)
{
	rt_insert(&rq->rt_queue, p, flags & ENQ_HEAD);
	p->rt_ent.on_rq = 1;
	rq->rt_queue.rt_nr_running++;
	add_nr_running(rq, 1);
}

void rt_dequeue(rq *rq, task_struct *p, int)
{
	list_del_init(&p->rt_ent.run_list);
	p->rt_ent.on_rq = 0;
	rq->rt_queue.rt_nr_running--;
	sub_nr_running(rq, 1);
}

void rt_yield_current(rq *rq)
{
	task_struct *p = rq->curr;
	if (p->rt_ent.on_rq) {
		list_del(&p->rt_ent.run_list);
		rt_insert(&rq->rt_queue, p, false);
	}
}

void rt_check_preempt(rq *rq, task_struct *p, int)
{
	if (p->prio < rq->curr->prio)
		sched_resched_curr(rq);
}

void rt_set_next(rq *rq, task_struct *p, bool) { p->se.exec_start = rq->clock_task; }

task_struct *rt_peek_next(rq *rq)
{
	if (list_empty(&rq->rt_queue.tasks))
		return nullptr;
	return container_of(rq->rt_queue.tasks.next, task_struct, rt_ent.run_list);
}

task_struct *rt_pick_next(rq *rq)
{
	task_struct *p = rt_peek_next(rq);
	if (p)
		rt_set_next(rq, p, true);
	return p;
}

void rt_put_prev(rq *rq, task_struct *p)
{
	s64 delta = (s64)(rq->clock_task - p->se.exec_start);
	if (delta > 0)
		p->se.sum_exec_runtime += delta;
}

int rt_balance(rq *rq, task_struct *, rq_lock_save *) { return rq->rt_queue.rt_nr_running != 0; }
int rt_select_cpu(task_struct *p, int, int) { return task_cpu(p); }
void rt_tick(rq *, task_struct *, int) {}
void rt_charge_current(rq *) {}
void rt_enter_class(rq *, task_struct *) {}
void rt_leave_class(rq *, task_struct *) {}
void rt_reprioritize(rq *rq, task_struct *p, int) { rt_check_preempt(rq, p, 0); }
} // namespace

DEFINE_SCHED_CLASS(realtime, 2) = {
	.enqueue = rt_enqueue,
	.dequeue = rt_dequeue,
	.yield_current = rt_yield_current,
	.check_preempt = rt_check_preempt,
	.pick_next = rt_pick_next,
	.put_prev = rt_put_prev,
	.set_next = rt_set_next,
	.balance = rt_balance,
	.select_cpu = rt_select_cpu,
	.peek_next = rt_peek_next,
	.tick = rt_tick,
	.leave_class = rt_leave_class,
	.enter_class = rt_enter_class,
	.reprioritize = rt_reprioritize,
	.charge_current = rt_charge_current,
};
} // namespace vorix
