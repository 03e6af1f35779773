// The fair class's queue in first-come order: each task runs until it
// sleeps or yields, and a task put back after running goes to the end.
// The weighted virtual-time order replaces this order in the same slots.
#include "sched.h"

namespace vorix {
void fair_init_entity(task_struct *) {}

namespace {
void fair_enqueue(rq *rq, task_struct *p, int)
{
	cfs_rq *cfs = &rq->fair_queue;
	list_add_tail(&p->se.tasks_link, &rq->fair_task_list);
	p->se.on_rq = 1;
	cfs->nr_running++;
	cfs->h_nr_running++;
	add_nr_running(rq, 1);
}

void fair_dequeue(rq *rq, task_struct *p, int)
{
	cfs_rq *cfs = &rq->fair_queue;
	list_del_init(&p->se.tasks_link);
	p->se.on_rq = 0;
	if (cfs->curr == &p->se)
		cfs->curr = nullptr;
	cfs->nr_running--;
	cfs->h_nr_running--;
	sub_nr_running(rq, 1);
}

void fair_yield_current(rq *rq)
{
	task_struct *p = rq->curr;
	if (p->se.on_rq)
		list_move_tail(&p->se.tasks_link, &rq->fair_task_list);
}

void fair_check_preempt(rq *, task_struct *, int) {}

void fair_set_next(rq *rq, task_struct *p, bool)
{
	p->se.exec_start = rq->clock_task;
	rq->fair_queue.curr = &p->se;
}

task_struct *fair_peek_next(rq *rq)
{
	if (list_empty(&rq->fair_task_list))
		return nullptr;
	return container_of(rq->fair_task_list.next, task_struct, se.tasks_link);
}

task_struct *fair_pick_next(rq *rq)
{
	task_struct *p = fair_peek_next(rq);
	if (p)
		fair_set_next(rq, p, true);
	return p;
}

void fair_put_prev(rq *rq, task_struct *p)
{
	s64 delta = (s64)(rq->clock_task - p->se.exec_start);
	if (delta > 0)
		p->se.sum_exec_runtime += delta;
	if (p->se.on_rq)
		list_move_tail(&p->se.tasks_link, &rq->fair_task_list);
	rq->fair_queue.curr = nullptr;
}

int fair_balance(rq *rq, task_struct *, rq_lock_save *) { return rq->fair_queue.h_nr_running != 0; }
int fair_select_cpu(task_struct *p, int, int) { return task_cpu(p); }
void fair_tick(rq *, task_struct *, int) {}
void fair_charge_current(rq *) {}
void fair_enter_class(rq *, task_struct *) {}
void fair_leave_class(rq *, task_struct *) {}
void fair_reprioritize(rq *, task_struct *, int) {}
} // namespace

task_struct *fair_pick_next_task(rq *rq, task_struct *prev, rq_lock_save *)
{
	if (!rq->fair_queue.h_nr_running)
		return nullptr;
	prev->class_ops->put_prev(rq, prev);
	return fair_pick_next(rq);
}

DEFINE_SCHED_CLASS(fair, 3) = {
	.enqueue = fair_enqueue,
	.dequeue = fair_dequeue,
	.yield_current = fair_yield_current,
	.check_preempt = fair_check_preempt,
	.pick_next = fair_pick_next,
	.put_prev = fair_put_prev,
	.set_next = fair_set_next,
	.balance = fair_balance,
	.select_cpu = fair_select_cpu,
	.peek_next = fair_peek_next,
	.tick = fair_tick,
	.leave_class = fair_leave_class,
	.enter_class = fair_enter_class,
	.reprioritize = fair_reprioritize,
	.charge_current = fair_charge_current,
};
} // namespace vorix
